// Printing a PrintDocument (runtime/ui/core/app.h) through GtkPrintOperation
// on the window: the desktop's print dialog, then pages laid out with Pango
// at the printer's page size (headers first, a gap, then the body; lines
// never split across pages). At most one print runs at a time per window.
//
// With ZELK_MAIL_TEST_PRINT_PDF set to a file path, the operation exports
// that PDF without any dialog (the same pages), for tests.
#pragma once

#include <memory>

#include "lib/base/result.h"
#include "runtime/ui/core/app.h"

typedef struct _GtkWindow GtkWindow;

namespace runtime::ui {

class WindowPrinter {
public:
    WindowPrinter();
    ~WindowPrinter();
    WindowPrinter(const WindowPrinter&) = delete;
    WindowPrinter& operator=(const WindowPrinter&) = delete;

    lib::Status print(GtkWindow* parent, const PrintDocument& doc);

private:
    struct Job;
    std::shared_ptr<bool> busy_;
};

}  // namespace runtime::ui
