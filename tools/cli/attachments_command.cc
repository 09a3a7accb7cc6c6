// zelk-mail-cli attachments FILE [--save INDEX --to PATH]
//
// Without --save: one JSON line per attachment of the message file, in the
// message's order: {"index","filename","mime","size","downloaded"}.
// With --save: writes attachment INDEX (0-based) to PATH with the same safe
// writer as the window (a regular file or a new one in a real folder; never
// through a symbolic link; the old file or none on failure) and prints
// {"saved":PATH,"index":INDEX,"filename":NAME,"size":N}. A message that
// cannot be read or parsed, an index out of range, an attachment without
// content or a refused destination exit 1 with the reason on stderr; unusable
// arguments exit 2.

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/strict.h"
#include "runtime/atomic_file/replace_in_folder.h"
#include "state/raw_message.h"
#include "tools/cli/input_file.h"
#include "tools/cli/registry.h"

namespace tools::cli {
namespace {

constexpr std::size_t kMaxMessageFileBytes = 64u << 20;

const Command& self() {
    static const Command& command = *find_command("attachments");
    return command;
}

int fail(Io io, const std::string& message) {
    io.err << kProgram << " attachments: " << message << "\n";
    return kExitFailed;
}

std::optional<std::size_t> parse_index(const std::string& text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int run_attachments(const Args& args, Io io) {
    std::optional<std::string> file;
    std::optional<std::string> index_text;
    std::optional<std::string> to;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--save" || a == "--to") {
            if (i + 1 >= args.size()) return usage_error(self(), a + " needs a value", io);
            (a == "--save" ? index_text : to) = args[++i];
        } else if (a.size() > 1 && a.front() == '-') {
            return usage_error(self(), "unknown option \"" + a + "\"", io);
        } else if (file) {
            return usage_error(self(), "only one message file can be given", io);
        } else {
            file = a;
        }
    }
    if (!file) return usage_error(self(), "no message file given", io);
    if (index_text.has_value() != to.has_value()) return usage_error(self(), "--save and --to go together", io);
    std::optional<std::size_t> index;
    if (index_text) {
        index = parse_index(*index_text);
        if (!index) return usage_error(self(), "--save needs an attachment index, not \"" + *index_text + "\"", io);
    }

    const ReadResult read = read_file(*file, kMaxMessageFileBytes);
    if (!read.ok) return fail(io, "cannot read " + *file + ": " + read.error);
    if (read.too_large) return fail(io, *file + ": message too large");
    auto parsed = mail::state::parse_raw_message(read.bytes);
    if (!parsed) return fail(io, *file + ": " + parsed.error());
    const std::vector<mail::state::MessageAttachment>& attachments = parsed->message.attachments;

    if (!index) {
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            const auto& a = attachments[i];
            lib::json::Json record = lib::json::Json::object();
            record["index"] = i;
            record["filename"] = a.filename;
            record["mime"] = a.mime;
            record["size"] = a.size;
            record["downloaded"] = a.downloaded;
            io.out << lib::json::dump(record) << "\n";
        }
        io.out.flush();
        return kExitOk;
    }

    if (*index >= attachments.size()) {
        return fail(io, "no attachment " + std::to_string(*index) + " (the message has " +
                            std::to_string(attachments.size()) + ")");
    }
    const auto& a = attachments[*index];
    if (!a.downloaded || a.content.empty()) return fail(io, "attachment " + std::to_string(*index) + " has no content");
    const auto result = runtime::atomic_file::replace_in_folder(*to, a.content);
    if (!result.ok()) {
        if (result.fault == runtime::atomic_file::ReplaceFault::write)
            return fail(io, "couldn’t save " + a.filename + ": " + result.detail);
        return fail(io, runtime::atomic_file::describe(result));
    }
    lib::json::Json record = lib::json::Json::object();
    record["saved"] = *to;
    record["index"] = *index;
    record["filename"] = a.filename;
    record["size"] = a.content.size();
    io.out << lib::json::dump(record) << "\n";
    io.out.flush();
    return kExitOk;
}

}  // namespace
}  // namespace tools::cli

ZELK_CLI_COMMAND(attachments, "attachments", "FILE [--save INDEX --to PATH]",
                 "list a message file's attachments as JSON lines, or save one safely to PATH",
                 tools::cli::run_attachments)
