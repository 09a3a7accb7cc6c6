// Files dropped on the window: a drop target for file lists (from a file
// manager or a browser's downloads) on the window's drawing area. While
// `accepts` says no, a drag over the window is offered no action, so the
// source shows it cannot drop there and its drag is cancelled on release.
// Only files with a local path are handed to `take`, in the order of the
// list; a drop with none is refused.
//
// Kept apart from the window so that it holds only GTK's drop handling; the
// window owns the callback and outlives the widget.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "runtime/ui/core/geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace runtime::ui {

struct FileDropHandler {
    std::function<bool()> accepts;
    // True when the files were used.
    std::function<bool(const std::vector<std::filesystem::path>& files, Point at)> take;
};

// `handler` must outlive the widget.
void install_file_drop(GtkWidget* area, const FileDropHandler* handler);

}  // namespace runtime::ui
