#pragma once
// The lines of a LIST, kept as one block of text. A server may fill the
// listing's bound with short lines; held as a string each, 64 MiB of them
// would take gigabytes, held here they take a few bytes more than the
// listing. Empty lines are no entries and are not kept.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

class ListingLines {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const ListingLines* lines, std::size_t index) : lines_(lines), index_(index) {}
        std::string_view operator*() const { return (*lines_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const ListingLines* lines_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    ListingLines() = default;
    // The lines of `text`, split at LF, each without a CR before its LF;
    // lines left empty are dropped. Fails with std::length_error for a text
    // of 4 GiB or more.
    explicit ListingLines(std::string text);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t index) const;
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::string text_;                  // the kept lines one after the other
    std::vector<std::uint32_t> ends_;   // where each line ends in text_
};

} // namespace mv
