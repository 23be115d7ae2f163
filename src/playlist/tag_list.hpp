// The tags of a channel: a list of strings that never changes once made.
//
// Most channels of a large playlist carry the same list (every channel no
// rule matched has {"untagged"}); those share one list instead of holding a
// vector and a block of their own each (48 bytes a channel).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::playlist {

inline constexpr std::string_view kUntagged = "untagged";

class TagList {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;
  using value_type = std::string;

  TagList() = default;
  // Implicit, so that a list of strings can be given wherever tags go.
  TagList(std::vector<std::string> tags)  // NOLINT(google-explicit-constructor)
      : list_(tags.empty() ? nullptr : share(std::move(tags))) {}
  TagList(std::initializer_list<std::string> tags) : TagList(std::vector<std::string>(tags)) {}

  // The one {"untagged"} list every untagged channel shares.
  static TagList Untagged() {
    static const auto shared = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{std::string(kUntagged)});
    TagList t;
    t.list_ = shared;
    return t;
  }

  const std::vector<std::string>& Strings() const { return list_ ? *list_ : noTags(); }
  const_iterator begin() const { return Strings().begin(); }
  const_iterator end() const { return Strings().end(); }
  std::size_t size() const { return Strings().size(); }
  bool empty() const { return Strings().empty(); }
  const std::string& operator[](std::size_t i) const { return Strings()[i]; }

  bool operator==(const TagList& o) const { return Strings() == o.Strings(); }
  bool operator==(const std::vector<std::string>& o) const { return Strings() == o; }

 private:
  static std::shared_ptr<const std::vector<std::string>> share(std::vector<std::string> tags) {
    if (tags.size() == 1 && tags[0] == kUntagged) return Untagged().list_;
    return std::make_shared<const std::vector<std::string>>(std::move(tags));
  }
  static const std::vector<std::string>& noTags() {
    static const std::vector<std::string> none;
    return none;
  }

  std::shared_ptr<const std::vector<std::string>> list_;  // null: no tags
};

}  // namespace chanvet::playlist
