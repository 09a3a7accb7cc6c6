/*
 * Prints a PrintDocument with a GtkPrintOperation: print() creates a heap Job holding a copy of
 * the document and a shared busy flag, then runs the operation. On begin-print the Job lays the
 * headers and body out as two Pango layouts and splits their lines into pages; on draw-page it
 * draws the lines recorded for that page. The Job is freed when the draw-page handler's closure is
 * destroyed with the operation, and its destructor clears busy so the next print() is accepted.
 */
#include "runtime/ui/host/window_print.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace runtime::ui {

namespace {

constexpr double kHeaderSize = 11;  // points
constexpr double kBodySize = 11;
constexpr double kGap = 14;  // between the headers and the body

// Escapes markup characters so header names and values show literally inside the bold markup built
// in paginate; a null result gives an empty string.
std::string escaped(const std::string& text) {
    gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = e != nullptr ? e : "";
    g_free(e);
    return out;
}

}  // namespace

// One print operation's document and layout; freed when the operation ends.
struct WindowPrinter::Job {
    PrintDocument doc;
    // Shared with WindowPrinter, so the flag can still be cleared here if the printer is destroyed
    // first.
    std::shared_ptr<bool> busy;
    PangoLayout* headers = nullptr;
    PangoLayout* body = nullptr;
    // Per page: the first and one-past-last line of each layout on it.
    struct Page {
        int header_from = 0, header_to = 0;
        int body_from = 0, body_to = 0;
    };
    std::vector<Page> pages;

    ~Job() {
        if (headers != nullptr) g_object_unref(headers);
        if (body != nullptr) g_object_unref(body);
        *busy = false;
    }

    // Font size is in points scaled by PANGO_SCALE, and the width is the printable width, so text
    // wraps at word boundaries and splits a word only when it is wider than a line.
    PangoLayout* make_layout(GtkPrintContext* ctx, const std::string& markup, double size, bool is_markup) {
        PangoLayout* layout = gtk_print_context_create_pango_layout(ctx);
        PangoFontDescription* font = pango_font_description_from_string("Sans");
        pango_font_description_set_size(font, static_cast<gint>(size * PANGO_SCALE));
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_width(layout, static_cast<int>(gtk_print_context_get_width(ctx) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (is_markup) {
            pango_layout_set_markup(layout, markup.c_str(), -1);
        } else {
            pango_layout_set_text(layout, markup.c_str(), -1);
        }
        return layout;
    }

    static double line_height(PangoLayoutLine* line) {
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        return static_cast<double>(logical.height) / PANGO_SCALE;
    }

    void paginate(GtkPrintContext* ctx) {
        std::string markup;
        for (const auto& [name, value] : doc.headers) {
            if (!markup.empty()) markup += "\n";
            markup += "<b>" + escaped(name) + ":</b> " + escaped(value);
        }
        headers = make_layout(ctx, markup, kHeaderSize, true);
        body = make_layout(ctx, doc.body, kBodySize, false);
        const double page_height = gtk_print_context_get_height(ctx);
        pages.clear();
        Page page;
        double y = 0;
        const auto place = [&](PangoLayout* layout, int& from, int& to, bool is_body) {
            const int n = pango_layout_get_line_count(layout);
            from = to = 0;
            bool first = true;
            for (int i = 0; i < n; ++i) {
                const double h = line_height(pango_layout_get_line_readonly(layout, i));
                // A line that would cross the bottom starts a new page unless the page is still
                // empty, so a line taller than the page is placed alone instead of looping.
                // Example: page height 700, y 690, h 14 gives 704 > 700 with y > 0, so the page is
                // closed and the line starts the next one at y 0.
                if (y + h > page_height && y > 0) {
                    pages.push_back(page);
                    page = Page{};
                    y = 0;
                    first = true;
                }
                if (first) {
                    (is_body ? page.body_from : page.header_from) = i;
                    first = false;
                }
                (is_body ? page.body_to : page.header_to) = i + 1;
                y += h;
            }
        };
        int unused_from = 0, unused_to = 0;
        place(headers, unused_from, unused_to, false);
        // The gap is counted in y even when it passes the page height; the first body line then
        // starts a new page.
        y += kGap;
        place(body, unused_from, unused_to, true);
        pages.push_back(page);
    }

    void draw(GtkPrintContext* ctx, int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) return;
        const Page& page = pages[static_cast<std::size_t>(index)];
        cairo_t* cr = gtk_print_context_get_cairo_context(ctx);
        cairo_set_source_rgb(cr, 0, 0, 0);
        double y = 0;
        const auto draw_lines = [&](PangoLayout* layout, int from, int to) {
            for (int i = from; i < to; ++i) {
                PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
                PangoRectangle logical;
                pango_layout_line_get_extents(line, nullptr, &logical);
                // logical.y is the line's top relative to its baseline and is negative, so
                // negating it gives the drop from the line top to the baseline; for example -10240
                // Pango units is 10 points at a PANGO_SCALE of 1024.
                const double baseline = static_cast<double>(-logical.y) / PANGO_SCALE;
                cairo_move_to(cr, static_cast<double>(logical.x) / PANGO_SCALE, y + baseline);
                pango_cairo_show_layout_line(cr, line);
                y += static_cast<double>(logical.height) / PANGO_SCALE;
            }
        };
        draw_lines(headers, page.header_from, page.header_to);
        // Only pages holding header lines get the gap, matching paginate, where the gap falls on
        // the page where the headers end.
        if (page.header_to > page.header_from) y += kGap;
        draw_lines(body, page.body_from, page.body_to);
    }

    static void on_begin(GtkPrintOperation* op, GtkPrintContext* ctx, gpointer data) {
        auto* job = static_cast<Job*>(data);
        job->paginate(ctx);
        gtk_print_operation_set_n_pages(op, static_cast<int>(job->pages.size()));
    }
    static void on_draw_page(GtkPrintOperation*, GtkPrintContext* ctx, int page, gpointer data) {
        static_cast<Job*>(data)->draw(ctx, page);
    }
    static void on_done(GtkPrintOperation* op, GtkPrintOperationResult, gpointer) { g_object_unref(op); }
    static void free_job(gpointer data, GClosure*) { delete static_cast<Job*>(data); }
};

WindowPrinter::WindowPrinter() : busy_(std::make_shared<bool>(false)) {}
WindowPrinter::~WindowPrinter() = default;

lib::Status WindowPrinter::print(GtkWindow* parent, const PrintDocument& doc) {
    // A second print while a Job is alive is refused rather than queued.
    if (*busy_) return lib::err("A print is already being prepared");
    GtkPrintOperation* op = gtk_print_operation_new();
    gtk_print_operation_set_job_name(op, doc.title.empty() ? "Mail" : doc.title.c_str());
    gtk_print_operation_set_embed_page_setup(op, TRUE);
    gtk_print_operation_set_allow_async(op, TRUE);
    // The Job keeps its own copy of doc, since the operation may draw pages after print() has
    // returned.
    auto* job = new Job{doc, busy_};
    *busy_ = true;
    g_signal_connect(op, "begin-print", G_CALLBACK(&Job::on_begin), job);
    g_signal_connect_data(op, "draw-page", G_CALLBACK(&Job::on_draw_page), job, &Job::free_job,
                          static_cast<GConnectFlags>(0));

    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    // A non-empty path switches to exporting a PDF to that file without a dialog.
    const char* pdf = std::getenv("ZELK_MAIL_TEST_PRINT_PDF");
    if (pdf != nullptr && *pdf != '\0') {
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
        gtk_print_operation_set_export_filename(op, pdf);
    }
    GError* error = nullptr;
    const GtkPrintOperationResult result = gtk_print_operation_run(op, action, parent, &error);
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        // Releasing the operation here also destroys the draw-page closure, which frees the Job
        // and clears busy.
        g_object_unref(op);
        return lib::err("Couldn\u2019t print: " + text);
    }
    // A run that went on in the background lets the operation go when it is
    // done; one that finished inside run() (an export, a cancelled dialog)
    // is let go here.
    if (result == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS) {
        g_signal_connect(op, "done", G_CALLBACK(&Job::on_done), nullptr);
    } else {
        g_object_unref(op);
    }
    return lib::ok_status();
}

}  // namespace runtime::ui
