/*
 * Decides per address whether a sender picture may be fetched, keyed by a trimmed, lower-cased
 * form of the address, and only then turns the address into a picture URL for the image store.
 */
#include "draw/sender_pictures.h"

#include "draw/avatar.h"
#include "lib/base/ascii.h"
#include "runtime/ui/images/image_store.h"

namespace mail::draw {

std::string picture_key(std::string_view address) {
    // The six ASCII white-space characters that isspace accepts in the C locale.
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!address.empty() && ws(address.front())) address.remove_prefix(1);
    while (!address.empty() && ws(address.back())) address.remove_suffix(1);
    return lib::ascii_lower(address);
}

void SenderPictures::allow_sender(std::string_view address) {
    std::string key = picture_key(address);
    // An address that is only white space leaves no key and is not stored, so it can never become
    // allowed.
    if (!key.empty()) senders_.insert(std::move(key));
}

bool SenderPictures::allowed(std::string_view address) const {
    const std::string key = picture_key(address);
    if (key.empty()) return false;
    return show_all_ || senders_.find(key) != senders_.end();
}

std::shared_ptr<const runtime::ui::Image> SenderPictures::picture(std::string_view address) const {
    // Returns before any URL is built, so the store is never asked about a sender who is not
    // allowed.
    if (store_ == nullptr || !allowed(address)) return nullptr;
    const std::string url = avatar_picture_url(address, service_.empty() ? picture_service() : service_);
    if (url.empty()) return nullptr;
    std::shared_ptr<const runtime::ui::Image> image = store_->get(url);
    // An image of zero width or height counts as no picture, and the caller gets null.
    if (image && (image->width == 0 || image->height == 0)) return nullptr;
    return image;
}

}  // namespace mail::draw
