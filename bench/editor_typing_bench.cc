// Typing into a large message body: one character inserted into a 200 KB
// body, then the editor laid out and drawn again, as a keystroke costs in the
// composer. Two bodies: 2000 paragraphs of 100 characters, and one 200 KB
// paragraph (the worst case: the whole body is one block to shape). Prints
// the median, 95th percentile and worst wall time per keystroke against one
// 60 Hz frame (16.7 ms), and the thread's CPU time, which other processes
// competing for the cores do not inflate.
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "wysiwyg/editor.h"
#include "wysiwyg/editor_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// This thread's CPU time in milliseconds (unaffected by other processes
// competing for the cores).
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
namespace ui = runtime::ui;
namespace ww = mail::wysiwyg;

void run(const char* name, const std::string& body_text, int keystrokes) {
    ww::WysiwygEditor editor;
    editor.import_plain_text(body_text);
    editor.set_focused(true);
    editor.set_caret(ww::Position{editor.document().size() / 2, 50});
    ui::TextRenderer text;
    ww::EditorView view;
    const ui::Theme theme = ui::Theme::dark();
    const ui::Rect rect = ui::Rect::from_xywh(0, 0, 640, 420);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 420);
    cairo_t* cr = cairo_create(surface);

    const auto draw = [&] {
        ui::Canvas canvas(cr);
        canvas.fill_rect(rect, theme.overlay);
        view.draw(canvas, editor, text, theme, rect, "Write your message…");
    };
    const auto first_start = Clock::now();
    draw();
    const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();

    std::vector<double> times;
    std::vector<double> cpu_times;
    std::vector<double> edit_times;
    std::vector<double> layout_times;
    times.reserve(static_cast<std::size_t>(keystrokes));
    const auto since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    for (int i = 0; i < keystrokes; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        editor.insert_text(i % 7 == 6 ? " " : "x");
        edit_times.push_back(since(start));
        const auto laid = Clock::now();
        view.layout(editor, text, rect);
        layout_times.push_back(since(laid));
        draw();  // lays out again from the caches, then paints
        times.push_back(since(start));
        cpu_times.push_back(cpu_ms() - cpu_start);
    }
    std::sort(cpu_times.begin(), cpu_times.end());
    std::sort(edit_times.begin(), edit_times.end());
    std::sort(layout_times.begin(), layout_times.end());
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p95 = times[times.size() * 95 / 100];
    const double worst = times.back();
    std::printf("%s: %zu bytes in %zu blocks; first draw %.2f ms; per keystroke median %.2f ms, p95 %.2f ms, "
                "worst %.2f ms (%s one 16.7 ms frame)\n",
                name, body_text.size(), editor.document().size(), first_ms, median, p95, worst,
                p95 <= 16.7 ? "within" : "OVER");
    std::printf("  of which: edit median %.2f ms, layout median %.2f ms; CPU time per keystroke median %.2f ms, "
                "p95 %.2f ms\n",
                edit_times[edit_times.size() / 2], layout_times[layout_times.size() / 2],
                cpu_times[cpu_times.size() / 2], cpu_times[cpu_times.size() * 95 / 100]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

int main() {
    const std::string sentence = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. ";
    std::string line;
    while (line.size() < 99) line += sentence;
    line.resize(99);
    std::string paragraphs;
    while (paragraphs.size() < 200 * 1024) paragraphs += line + "\n";
    paragraphs.pop_back();
    run("200 KB in paragraphs", paragraphs, 300);

    std::string one;
    while (one.size() < 200 * 1024) one += sentence;
    run("200 KB in one paragraph", one, 60);
    return 0;
}
