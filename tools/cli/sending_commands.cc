// zelk-mail-cli assemble|send --account FILE --draft FILE [--attach PATH]...
//
// assemble writes the bytes that would be submitted to standard output.
// send submits them to the account's SMTP server and prints the events as
// JSON lines, as the engine commands do:
//   {"event":"Sent","size":1234}
//   {"event":"Failed","kind":"Send","label":"smtp","message":...}
//   {"event":"Completed","kind":"Send"}
// FILE for --account is the account's settings object with an optional
// "password"; OAuth accounts read their token from the secret vault. FILE for
// --draft is a draft record's JSON object (to, cc, bcc, subject, body,
// html_body, calendar_ics; attachments may be left out), plus, for a reply,
// optional "in_reply_to" (a Message-ID) and "references" (an array of them).
// Each --attach file is staged into the data folder's blob store first and
// appended to the draft's attachments.
// Exit 0 when the message was built (and sent), 1 when not, 2 for bad
// arguments.
#include <iostream>
#include <optional>

#include "compose/assemble.h"
#include "compose/staging.h"
#include "engine/credentials.h"
#include "engine/send_job.h"
#include "lib/json/strict.h"
#include "state/draft.h"
#include "tools/cli/account_file.h"
#include "tools/cli/input_file.h"
#include "tools/cli/registry.h"
#include "validate/account_config.h"

namespace tools::cli {
namespace {

constexpr std::size_t kMaxDraftFileBytes = 4 << 20;

struct SendArgs {
    std::string account_file;
    std::string draft_file;
    std::vector<std::string> attach;
};

lib::Result<SendArgs> read_send_args(const Args& args) {
    SendArgs out;
    bool have_account = false, have_draft = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--account" && a != "--draft" && a != "--attach") return lib::err("unknown option \"" + a + "\"");
        if (i + 1 >= args.size()) return lib::err("option \"" + a + "\" needs a value");
        const std::string& value = args[++i];
        if (a == "--attach") {
            out.attach.push_back(value);
            continue;
        }
        bool& seen = a == "--account" ? have_account : have_draft;
        if (seen) return lib::err("option \"" + a + "\" given twice");
        seen = true;
        (a == "--account" ? out.account_file : out.draft_file) = value;
    }
    if (!have_account) return lib::err("--account FILE is required");
    if (!have_draft) return lib::err("--draft FILE is required");
    return out;
}

lib::Result<std::string> read_text(const std::string& path, std::size_t cap) {
    ReadResult read = read_file(path, cap);
    if (!read.ok) return lib::err("cannot read " + path + (read.error.empty() ? "" : ": " + read.error));
    if (read.too_large) return lib::err(path + ": file too large");
    return std::move(read.bytes);
}

struct DraftFile {
    mail::state::DraftData draft;
    mail::compose::Threading threading;
};

lib::Result<DraftFile> read_draft_file(const std::string& path) {
    auto text = read_text(path, kMaxDraftFileBytes);
    if (!text) return text.take_error();
    auto json = lib::json::parse_strict(*text);
    if (!json) return lib::err(path + ": " + json.error());
    if (!json->is_object()) return lib::err(path + ": the draft must be a JSON object");
    if (!json->contains("attachments")) (*json)["attachments"] = lib::json::Json::array();
    auto draft = mail::state::draft_from_json(*json);
    if (!draft) return lib::err(path + ": " + draft.error());
    DraftFile out{std::move(*draft), {}};
    if (json->contains("in_reply_to") && !(*json)["in_reply_to"].is_null()) {
        if (!(*json)["in_reply_to"].is_string()) return lib::err(path + ": \"in_reply_to\" must be a string");
        out.threading.in_reply_to = (*json)["in_reply_to"].get<std::string>();
    }
    if (json->contains("references")) {
        const auto& refs = (*json)["references"];
        if (!refs.is_array()) return lib::err(path + ": \"references\" must be an array of strings");
        for (const auto& r : refs) {
            if (!r.is_string()) return lib::err(path + ": \"references\" must be an array of strings");
            out.threading.references.push_back(r.get<std::string>());
        }
    }
    return out;
}

// Stages each file into the blob store and appends its entry.
lib::Status stage_files(const std::vector<std::string>& paths, const mail::compose::AssemblyEnvironment& env,
                        mail::state::DraftData& draft) {
    if (paths.empty()) return lib::ok_status();
    if (!env.store) return lib::err("no data folder to keep attachments in (set HOME or XDG_DATA_HOME)");
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        auto entry = mail::compose::read_picked_file(path, name, *env.store);
        if (!entry) return lib::err("Couldn\u2019t attach " + name + ": " + entry.error());
        auto list = mail::compose::add_attachment(draft.attachments, *entry);
        if (!list) return lib::err("Couldn\u2019t attach " + name + ": " + list.error());
        draft.attachments = std::move(*list);
    }
    return lib::ok_status();
}

struct Prepared {
    mail::state::StoredConfig config;
    DraftFile file;
    mail::compose::AssemblyEnvironment env;
};

// Reads everything; prints the failure and gives the exit code when it fails.
std::optional<int> prepare(const char* name, const Args& args, Io io, Prepared& out) {
    const Command& self = *find_command(name);
    auto parsed = read_send_args(args);
    if (!parsed) return usage_error(self, parsed.error(), io);
    auto fail = [&](const std::string& message) {
        io.err << kProgram << " " << name << ": " << message << "\n";
        return kExitFailed;
    };
    auto config = read_account_file(parsed->account_file);
    if (!config) return fail(config.error());
    auto file = read_draft_file(parsed->draft_file);
    if (!file) return fail(file.error());
    out.config = std::move(*config);
    out.file = std::move(*file);
    out.env = mail::compose::AssemblyEnvironment::standard();
    if (auto staged = stage_files(parsed->attach, out.env, out.file.draft); !staged) return fail(staged.error());
    return std::nullopt;
}

int run_assemble(const Args& args, Io io) {
    Prepared p;
    if (auto code = prepare("assemble", args, io, p)) return *code;
    auto bytes = mail::compose::build_message(mail::engine::sender_of(p.config), p.file.draft, p.file.threading, p.env);
    if (!bytes) {
        io.err << kProgram << " assemble: " << bytes.error() << "\n";
        return kExitFailed;
    }
    io.out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    io.out.flush();
    return kExitOk;
}

void print_event(Io io, const lib::json::Json& event) {
    io.out << lib::json::dump(event) << "\n";
    io.out.flush();
}

int run_send(const Args& args, Io io) {
    Prepared p;
    if (auto code = prepare("send", args, io, p)) return *code;
    lib::json::Json completed = {{"event", "Completed"}, {"kind", "Send"}};
    auto failed = [&](const std::string& message) {
        print_event(io, {{"event", "Failed"}, {"kind", "Send"}, {"label", "smtp"}, {"message", message}});
        print_event(io, completed);
        return kExitFailed;
    };
    auto credentials = mail::engine::resolve_credentials(p.config, mail::engine::CredentialSource::standard());
    if (!credentials) return failed(credentials.error());
    mail::engine::SendOptions options;
    options.environment = std::move(p.env);
    options.threading = p.file.threading;
    auto size = mail::engine::send_draft(p.config, *credentials, p.file.draft, options);
    if (!size) return failed(size.error());
    print_event(io, {{"event", "Sent"}, {"size", *size}});
    print_event(io, completed);
    return kExitOk;
}

}  // namespace
}  // namespace tools::cli

ZELK_CLI_COMMAND(assemble, "assemble", "--account FILE --draft FILE [--attach PATH]...",
                 "write the message a draft would send (the submitted bytes) to standard output",
                 tools::cli::run_assemble)
ZELK_CLI_COMMAND(send, "send", "--account FILE --draft FILE [--attach PATH]...",
                 "submit a draft to the account's SMTP server (events as JSON lines)", tools::cli::run_send)
