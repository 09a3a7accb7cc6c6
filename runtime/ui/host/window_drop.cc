/*
 * Attaches a GTK drop target for file lists to a widget and routes its signals to a
 * FileDropHandler passed as the signal user data. Enter and motion offer a copy only while the
 * handler accepts, and a drop turns the list into local paths before handing them to take with the
 * drop point.
 */
#include "runtime/ui/host/window_drop.h"

#include <gtk/gtk.h>

namespace runtime::ui {
namespace {

// Both callbacks must be set as well as accepts() returning true; a null handler or an empty
// function means refusal.
bool accepts(gpointer data) {
    const auto* handler = static_cast<const FileDropHandler*>(data);
    return handler != nullptr && handler->accepts && handler->take && handler->accepts();
}

GdkDragAction on_enter(GtkDropTarget*, double, double, gpointer data) {
    return accepts(data) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
}

GdkDragAction on_motion(GtkDropTarget*, double, double, gpointer data) {
    return accepts(data) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
}

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
    const auto* handler = static_cast<const FileDropHandler*>(data);
    if (!accepts(data) || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    if (list == nullptr) return FALSE;
    std::vector<std::filesystem::path> files;
    GSList* entries = gdk_file_list_get_files(list);
    for (GSList* e = entries; e != nullptr; e = e->next) {
        // Files without a local path, such as remote URIs, give null here and are skipped.
        char* path = g_file_get_path(G_FILE(e->data));
        if (path != nullptr) files.emplace_back(path);
        g_free(path);
    }
    g_slist_free(entries);
    if (files.empty()) return FALSE;
    return handler->take(files, Point{x, y}) ? TRUE : FALSE;
}

}  // namespace

void install_file_drop(GtkWidget* area, const FileDropHandler* handler) {
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gpointer data = const_cast<FileDropHandler*>(handler);
    g_signal_connect(target, "enter", G_CALLBACK(&on_enter), data);
    g_signal_connect(target, "motion", G_CALLBACK(&on_motion), data);
    g_signal_connect(target, "drop", G_CALLBACK(&on_drop), data);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(target));
}

}  // namespace runtime::ui
