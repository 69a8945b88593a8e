// A header set held by reference: the account's, which every course that getCourse made
// holds too, so a header added to the account reaches the courses' requests.
#pragma once

#include <coursekit/export.h>
#include <coursekit/headers.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace coursekit {

class COURSEKIT_API SharedHeaders {
public:
    // A set of its own.
    SharedHeaders(Headers headers = {}) : set_(std::make_shared<Headers>(std::move(headers))) {}
    // A copy holds the same set, as a second name for one Python dict does.
    SharedHeaders(const SharedHeaders&) = default;
    SharedHeaders& operator=(const SharedHeaders&) = default;
    // A whole new set, of its own again: what held the old one keeps it.
    SharedHeaders& operator=(Headers headers) {
        set_ = std::make_shared<Headers>(std::move(headers));
        return *this;
    }

    // The set that `set` points to, shared.
    static SharedHeaders holding(std::shared_ptr<Headers> set) {
        SharedHeaders shared;
        if (set) shared.set_ = std::move(set);
        return shared;
    }

    operator const Headers&() const { return *set_; }
    const Headers& value() const { return *set_; }
    Headers& value() { return *set_; }
    // For the Python view, which must keep the set alive as long as it is held.
    const std::shared_ptr<Headers>& shared() const { return set_; }
    bool same_set(const SharedHeaders& other) const { return set_ == other.set_; }

    void set(std::string_view name, std::string text) { set_->set(name, std::move(text)); }
    std::optional<std::string> get(std::string_view name) const { return set_->get(name); }
    bool contains(std::string_view name) const { return set_->contains(name); }
    void erase(std::string_view name) { set_->erase(name); }
    Headers overlaid(const Headers& over) const { return set_->overlaid(over); }
    const std::vector<Headers::Entry>& entries() const { return set_->entries(); }
    bool empty() const { return set_->empty(); }
    std::size_t size() const { return set_->size(); }

    friend bool operator==(const SharedHeaders& a, const SharedHeaders& b) { return *a.set_ == *b.set_; }
    friend bool operator==(const SharedHeaders& a, const Headers& b) { return *a.set_ == b; }

private:
    std::shared_ptr<Headers> set_;
};

}  // namespace coursekit
