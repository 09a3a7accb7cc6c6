/*
 * Runs one SMTP exchange on libcurl, either a submission or a sign-in followed by NOOP. run checks
 * its arguments, configures an easy handle inside a multi handle and pumps it in a 50 ms poll loop
 * that also watches the cancel flag. Three callbacks share one Call: the debug callback feeds
 * every protocol line into a ReplyLog, and the progress and read callbacks use that log to stop
 * when MAIL or message bytes would go out without a 235 to AUTH. When the transfer ends, classify
 * combines libcurl's result code with the log to build an Error. as_error then converts that Error
 * into the program's common error type.
 */
#include "lib/smtp/smtp.h"

#include "lib/net/net.h"
#include "lib/smtp/reply_log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lib::smtp {
namespace {

void global_init() {
    static std::once_flag once;
    // call_once runs curl_global_init for the first caller only; callers that arrive at the same
    // time wait until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State for one exchange, shared by the callbacks through their user pointers; it lives on run's
// stack for the whole transfer.
struct Call {
    ReplyLog dialogue;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    bool blocked_unauthenticated = false;
    std::string_view body;
    std::size_t body_pos = 0;
};

int debug_cb(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* call = static_cast<Call*>(user);
    // Only header-type debug data is passed on, meaning protocol lines in and out; the message
    // body comes as data types and never reaches the log.
    if (type == CURLINFO_HEADER_IN)
        call->dialogue.incoming(std::string_view(data, size));
    else if (type == CURLINFO_HEADER_OUT)
        call->dialogue.outgoing(std::string_view(data, size));
    return 0;
}

// libcurl calls this repeatedly during the transfer, and a nonzero return aborts it with
// CURLE_ABORTED_BY_CALLBACK. The cancel check comes first so that classify reports Cancelled ahead
// of NoMechanism.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* call = static_cast<Call*>(user);
    if (call->cancel && call->cancel->load()) {
        call->cancelled = true;
        return 1;
    }
    // A MAIL command logged without a 235 after AUTH means libcurl went on without signing in; the
    // exchange is stopped there.
    if (call->dialogue.mail_sent && !call->dialogue.authenticated) {
        call->blocked_unauthenticated = true;
        return 1;
    }
    return 0;
}

size_t read_cb(char* buffer, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    // Body bytes are only ever handed over after a sign-in; CURL_READFUNC_ABORT ends the transfer.
    if (!call->dialogue.authenticated) {
        call->blocked_unauthenticated = true;
        return CURL_READFUNC_ABORT;
    }
    size_t room = size * count;
    // With a 10-byte body and 16384 bytes of room, the first call copies 10 and the next returns
    // 0, which tells libcurl the body has ended.
    size_t n = std::min(room, call->body.size() - call->body_pos);
    std::memcpy(buffer, call->body.data() + call->body_pos, n);
    call->body_pos += n;
    return n;
}

// Accepts and drops any response data; returning the full size keeps libcurl from treating it as a
// write error.
size_t discard_cb(char*, size_t size, size_t count, void*) { return size * count; }

const char kNoMechanism[] = "No compatible authentication mechanism was found";

Error reply_error(ErrorKind kind, const ReplyLog& d) {
    std::string text = std::to_string(d.error_code);
    if (!d.error_text.empty()) text += " " + d.error_text;
    if (!d.failed_verb.empty()) text += " (in reply to " + d.failed_verb + ")";
    return Error{kind, d.error_code, d.failed_verb, text};
}

// Connection and TLS codes are mapped first, whatever the log says. Then come the sign-in and
// callback cases. Anything left over becomes Rejected if the server sent a 4xx/5xx reply, and
// Network otherwise.
Error classify(CURLcode rc, const Call& call, const char* errbuf, long os_errno) {
    const ReplyLog& d = call.dialogue;
    // libcurl's error buffer is usually more specific; run zero-fills it, so an empty buffer means
    // libcurl wrote nothing.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    bool server_refused = d.error_code >= 400;
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Error{ErrorKind::Resolve, 0, {}, text};
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ECONNREFUSED) return Error{ErrorKind::Refused, 0, {}, "connection refused: " + text};
        if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH)
            return Error{ErrorKind::Unreachable, 0, {}, "network unreachable: " + text};
        return Error{ErrorKind::Connect, 0, {}, text};
    case CURLE_OPERATION_TIMEDOUT:
        // Adds "(timed out)" only when the text does not already say so.
        if (text.find("timed out") == std::string::npos) text += " (timed out)";
        return Error{ErrorKind::Timeout, 0, {}, text};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        return Error{ErrorKind::Tls, 0, {}, "TLS: " + text};
    case CURLE_USE_SSL_FAILED:
        return Error{ErrorKind::NoStartTls, 0, {}, "the server does not offer STARTTLS"};
    case CURLE_LOGIN_DENIED:
        // The sign-in counts as refused only when AUTH was actually sent and an error reply was
        // logged; otherwise libcurl found no mechanism it was allowed to try.
        if (d.auth_sent && server_refused) return reply_error(ErrorKind::AuthRejected, d);
        return Error{ErrorKind::NoMechanism, 0, {}, kNoMechanism};
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        if (call.cancelled) return Error{ErrorKind::Cancelled, 0, {}, "cancelled"};
        if (call.blocked_unauthenticated) return Error{ErrorKind::NoMechanism, 0, {}, kNoMechanism};
        break;
    default:
        break;
    }
    // A command refused mid-exchange, such as a 550 to RCPT, ends up here whatever code libcurl
    // returned.
    if (server_refused) return reply_error(ErrorKind::Rejected, d);
    return Error{ErrorKind::Network, 0, {}, text};
}

// Either handle can be null after init, and run checks for that. The destructor detaches the easy
// handle from the multi handle only if it was added, and cleans it up before the multi handle.
struct Handles {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    curl_slist* rcpt = nullptr;
    bool added = false;
    ~Handles() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (rcpt) curl_slist_free_all(rcpt);
    }
};

// One exchange; `envelope` null means sign in and NOOP only.
Status run(const Connection& c, const Envelope* envelope, std::string_view message) {
    global_init();
    // Port 0 is taken as 465, so the implicit-TLS test below sees 465.
    std::uint16_t port = c.port == 0 ? 465 : c.port;
    // Every Invalid return happens before any handle or socket exists, so nothing has been sent.
    if (auto name = lib::net::check_server_name(c.host); !name)
        return Error{ErrorKind::Invalid, 0, {}, "invalid SMTP host name: " + name.error()};
    if (envelope) {
        if (!valid_envelope_address(envelope->from))
            return Error{ErrorKind::Invalid, 0, {}, "invalid sender address \"" + envelope->from + "\""};
        if (envelope->to.empty()) return Error{ErrorKind::Invalid, 0, {}, "no recipients"};
        for (const auto& r : envelope->to)
            if (!valid_envelope_address(r))
                return Error{ErrorKind::Invalid, 0, {}, "invalid recipient address \"" + r + "\""};
    }
    // A flag that is already set ends the call here, before any connection is made.
    if (c.cancel && c.cancel->load()) return Error{ErrorKind::Cancelled, 0, {}, "cancelled"};

    Handles h;
    if (!h.multi || !h.easy) return Error{ErrorKind::Connect, 0, {}, "could not start an SMTP exchange"};
    CURL* e = h.easy;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Call call;
    call.cancel = c.cancel;
    call.body = message;

    // A host containing ':' is an IPv6 literal and needs brackets in a URL: "::1" becomes "[::1]".
    std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    bool implicit_tls = port == 465;
    // The path names the client in EHLO.
    std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port) +
                      "/localhost";
    // Each limit is at most the whole exchange's, when that is set.
    auto within = [&](std::chrono::milliseconds limit) {
        // With timeout 10000 and connect_limit 30000 the result is 10000. A timeout of 0 leaves
        // the limit as it is, and the result is never below 1.
        std::int64_t ms = limit.count();
        if (c.timeout.count() > 0 && (ms <= 0 || ms > c.timeout.count())) ms = c.timeout.count();
        return static_cast<long>(std::max<std::int64_t>(1, ms));
    };

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals, which matters because this runs on worker threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (c.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(c.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, within(c.connect_limit));
    // This option takes seconds: a silence_limit of 60000 ms gives 60, and anything under 1000 ms
    // would give 0, so it is raised to 1.
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max<long>(1, within(c.silence_limit) / 1000));
    if (c.min_rate > 0 && c.rate_window.count() > 0) {
        // libcurl's floor: under this many bytes per second for this long.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(c.min_rate));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(c.rate_window.count()));
    }
    // Each call opens a fresh connection, and no later call ever reuses it.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // If the server does not offer STARTTLS, libcurl fails with CURLE_USE_SSL_FAILED, which
    // classify reports as NoStartTls.
    if (!implicit_tls) curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read SSL_CERT_FILE on its own; honour it like OpenSSL does.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);

    curl_easy_setopt(e, CURLOPT_USERNAME, c.credentials.username.c_str());
    if (c.credentials.mechanism == Mechanism::XOAuth2) {
        // A token is only ever offered through XOAUTH2.
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
        curl_easy_setopt(e, CURLOPT_XOAUTH2_BEARER, c.credentials.secret.c_str());
    } else {
        // libcurl takes the first of these the server lists, PLAIN before
        // LOGIN, and never one left out of the list.
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
        curl_easy_setopt(e, CURLOPT_PASSWORD, c.credentials.secret.c_str());
    }

    // libcurl only calls the debug callback when verbose output is on, and without it the ReplyLog
    // would stay empty.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, debug_cb);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &call);
    // Progress reporting must be on for the xferinfo callback, and with it the cancel and sign-in
    // checks, to run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &call);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard_cb);

    std::string from;
    if (envelope) {
        // The angle brackets are added here, which is why valid_envelope_address rejects '<' and
        // '>' in the bare address.
        from = "<" + envelope->from + ">";
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
        // Recipients are appended in order and repeats are kept; each one becomes its own RCPT TO.
        for (const auto& r : envelope->to) h.rcpt = curl_slist_append(h.rcpt, ("<" + r + ">").c_str());
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, h.rcpt);
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, read_cb);
        curl_easy_setopt(e, CURLOPT_READDATA, &call);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    } else {
        // Without an envelope, libcurl sends NOOP after the sign-in instead of a mail transaction.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "NOOP");
    }

    if (curl_multi_add_handle(h.multi, e) != CURLM_OK)
        return Error{ErrorKind::Connect, 0, {}, "could not start an SMTP exchange"};
    // Set only after a successful add, so the destructor removes only a handle that was actually
    // added.
    h.added = true;

    CURLcode rc = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Stays a failure unless a DONE message for this handle carries libcurl's real result.
            rc = CURLE_FAILED_INIT;
            while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
            break;
        }
        // Returning here destroys the handles, which closes the socket at once.
        if (c.cancel && c.cancel->load()) {
            // Removing the handle mid-exchange drops the connection without QUIT.
            return Error{ErrorKind::Cancelled, 0, {}, "cancelled"};
        }
        // Waits at most 50 ms for socket activity, which bounds how long a set cancel flag goes
        // unnoticed.
        curl_multi_poll(h.multi, nullptr, 0, 50, nullptr);
    }

    if (rc == CURLE_OK) {
        // libcurl skips AUTH when the server lists no AUTH at all; that is
        // not a sign-in.
        if (!call.dialogue.authenticated) return Error{ErrorKind::NoMechanism, 0, {}, kNoMechanism};
        return Status{};
    }
    long os_errno = 0;
    // The OS error number lets classify tell a refused connection from an unreachable network.
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    return classify(rc, call, errbuf, os_errno);
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Resolve: return "resolve";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::Unreachable: return "unreachable";
    case ErrorKind::Connect: return "connect";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::NoStartTls: return "no-starttls";
    case ErrorKind::NoMechanism: return "no-mechanism";
    case ErrorKind::AuthRejected: return "auth-rejected";
    case ErrorKind::Rejected: return "rejected";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Network: return "network";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

lib::Error as_error(const Error& error) {
    // The switch sets the kind for every enumerator; other is left as the default.
    FailureKind kind = FailureKind::other;
    switch (error.kind) {
        case ErrorKind::AuthRejected:
        case ErrorKind::NoMechanism: kind = FailureKind::authentication; break;
        case ErrorKind::Tls:
        case ErrorKind::NoStartTls: kind = FailureKind::tls; break;
        case ErrorKind::Resolve:
        case ErrorKind::Unreachable: kind = FailureKind::unreachable; break;
        case ErrorKind::Refused: kind = FailureKind::refused; break;
        case ErrorKind::Timeout: kind = FailureKind::timeout; break;
        case ErrorKind::Cancelled: kind = FailureKind::cancelled; break;
        case ErrorKind::Rejected: kind = FailureKind::rejected; break;
        case ErrorKind::Network: kind = FailureKind::protocol; break;
        case ErrorKind::Invalid:
        case ErrorKind::Connect: kind = FailureKind::other; break;
    }
    std::string code;
    if (error.code != 0) {
        code = std::to_string(error.code);
        // "535 5.7.8 ...": class, subject and detail after the reply code.
        const std::string_view text = error.message;
        // The code is extended only when the message starts with the code followed by a space, as
        // reply_error builds it.
        if (text.size() > code.size() + 1 && text.substr(0, code.size()) == code && text[code.size()] == ' ') {
            std::string_view rest = text.substr(code.size() + 1);
            rest = rest.substr(0, rest.find(' '));
            int dots = 0;
            // The first word must start with 2 to 5 and hold only digits and dots. "535 5.7.8
            // Error" gives "535 5.7.8", while "554 5.7.1. Message refused" ends in a dot and keeps
            // just "554".
            bool digits_and_dots = !rest.empty() && rest.front() >= '2' && rest.front() <= '5';
            for (char c : rest) {
                if (c == '.') ++dots;
                else if (c < '0' || c > '9') digits_and_dots = false;
            }
            // Exactly two dots, none at the end and none doubled; "550 No such user" fails this
            // check and keeps only "550".
            if (digits_and_dots && dots == 2 && rest.back() != '.' && rest.find("..") == std::string_view::npos)
                code += " " + std::string(rest);
        }
    }
    return lib::err(kind, error.message, std::move(code));
}

bool valid_envelope_address(std::string_view address) {
    // 254 bytes is the largest length accepted.
    if (address.empty() || address.size() > 254) return false;
    for (unsigned char c : address) {
        // Rejecting every byte up to 0x20 covers CR and LF, so an address cannot smuggle in a
        // second command. Bytes at 0x80 and above pass.
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',') return false;
    }
    return true;
}

// Both entry points go through run; a null envelope selects the sign-in-and-NOOP exchange.
Status verify_login(const Connection& connection) { return run(connection, nullptr, {}); }

Status submit(const Connection& connection, const Envelope& envelope, std::string_view message) {
    return run(connection, &envelope, message);
}

}  // namespace lib::smtp
