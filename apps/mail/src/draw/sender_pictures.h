// Which senders' pictures may be asked of the picture service. Asking for a
// picture tells a third party the sender's address (as a hash) and that the
// user is reading their mail now, so no picture is requested unless the user
// allowed it: for everyone through the "Show sender pictures" preference, or
// for the sender of a message whose remote content the user loaded (the
// reader reports those here; the permission of a message itself is decided
// by the reading pane alone). A sender once allowed stays allowed for the
// rest of the run; nothing here is stored.
//
// picture() is the only way the panes reach the image store, so a sender who
// is not allowed costs no request: their initials are drawn instead.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace runtime::ui {
class ImageStore;
struct Image;
}  // namespace runtime::ui

namespace mail::draw {

class SenderPictures {
public:
    // Without a store no picture is ever requested. `service` is the URL
    // prefix of the pictures (see avatar_picture_url); empty: this run's.
    explicit SenderPictures(runtime::ui::ImageStore* store = nullptr, std::string service = {})
        : store_(store), service_(std::move(service)) {}

    // The "Show sender pictures" preference.
    void set_show_all(bool on) { show_all_ = on; }
    bool show_all() const { return show_all_; }

    // The user loaded remote content of a message from `address`.
    void allow_sender(std::string_view address);

    // True when a picture of `address` may be requested: the preference is
    // on, or the sender was allowed (addresses compare trimmed and without
    // regard to ASCII case). Never for an empty address.
    bool allowed(std::string_view address) const;

    // The picture when allowed and loaded; asking for an allowed one that is
    // not loaded yet starts its download. Nothing (and no request) otherwise.
    std::shared_ptr<const runtime::ui::Image> picture(std::string_view address) const;

private:
    runtime::ui::ImageStore* store_ = nullptr;
    std::string service_;
    bool show_all_ = false;
    std::set<std::string, std::less<>> senders_;
};

// The address as the picture service keys it: trimmed of white space and
// lower-cased (ASCII).
std::string picture_key(std::string_view address);

}  // namespace mail::draw
