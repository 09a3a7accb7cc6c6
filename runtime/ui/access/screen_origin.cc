/*
 * Computes a widget's top-left corner in X11 root-window coordinates. It adds the native window's
 * position on the root window to the widget's offset inside that window's surface, and every
 * failure returns nullopt.
 */
#include "runtime/ui/access/screen_origin.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace runtime::ui::access {

std::optional<Point> screen_origin(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    if (widget == nullptr) return std::nullopt;
    GtkNative* native = gtk_widget_get_native(widget);
    if (native == nullptr) return std::nullopt;
    GdkSurface* surface = gtk_native_get_surface(native);
    // A build with X11 support can still run on another backend; such a surface gives nullopt.
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    const ::Window xid = gdk_x11_surface_get_xid(surface);
    if (display == nullptr || xid == 0) return std::nullopt;
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &rx, &ry, &child)) return std::nullopt;
    double nx = 0;
    double ny = 0;
    gtk_native_get_surface_transform(native, &nx, &ny);
    graphene_point_t at;
    graphene_point_t zero;
    graphene_point_init(&zero, 0, 0);
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &zero, &at)) return std::nullopt;
    const double scale = gdk_surface_get_scale_factor(surface);
    // The GTK offsets are in logical units while X reports device pixels, hence the scale.
    // Example: window at root (100, 50), surface transform (10, 10), widget at (0, 0) in it, scale
    // 2 gives (120, 70).
    return Point{rx + (nx + at.x) * scale, ry + (ny + at.y) * scale};
#else
    (void)widget;
    return std::nullopt;
#endif
}

}  // namespace runtime::ui::access
