/*
 * Builds the print layout of a message from its parsed fields. Each address shows as "Name
 * <address>", or as the bare address when the name is empty, and lists are joined with ", ".
 */
#include "app/print_message.h"

#include "draw/format.h"
#include "state/mail.h"

namespace mail::app {

namespace {

std::string address_text(const state::MailAddress& a) {
    return a.name.empty() ? a.address : a.name + " <" + a.address + ">";
}

std::string list_text(const std::vector<state::MailAddress>& list) {
    std::string out;
    for (const state::MailAddress& a : list) {
        if (!out.empty()) out += ", ";
        out += address_text(a);
    }
    return out;
}

}  // namespace

runtime::ui::PrintDocument print_document(const state::MailMessage& m) {
    runtime::ui::PrintDocument doc;
    // An empty subject is replaced by the shared no-subject text, in both the title and the
    // Subject header.
    const std::string subject = m.subject.empty() ? std::string(state::kNoSubject) : m.subject;
    doc.title = subject;
    doc.headers.emplace_back("From", address_text(m.from));
    // To and Cc are left out when empty, while From, Date and Subject always appear in that order
    // around them.
    if (!m.to.empty()) doc.headers.emplace_back("To", list_text(m.to));
    if (!m.cc.empty()) doc.headers.emplace_back("Cc", list_text(m.cc));
    doc.headers.emplace_back("Date", draw::long_date_time(m.date));
    doc.headers.emplace_back("Subject", subject);
    // Only the text body is taken; html_body is not used.
    doc.body = m.body;
    return doc;
}

}  // namespace mail::app
