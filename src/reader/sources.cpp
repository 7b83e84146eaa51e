// Sources of bytes a Reader reads besides files.
#include "archive_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace archives {
namespace {

// Bytes that stay the caller's, or that the source holds (`held`).
class MemoryBlock final : public Source {
public:
    MemoryBlock(const void* bytes, std::size_t size) : bytes_(static_cast<const unsigned char*>(bytes)), size_(size) {}
    explicit MemoryBlock(std::string held)
        : held_(std::move(held)), bytes_(reinterpret_cast<const unsigned char*>(held_.data())), size_(held_.size()) {}

    std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }

    std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const override {
        if (offset < 0) return -1;
        if (static_cast<std::uint64_t>(offset) >= size_) return 0;
        const std::size_t count = std::min(size, size_ - static_cast<std::size_t>(offset));
        if (count != 0) std::memcpy(into, bytes_ + offset, count);
        return static_cast<std::int64_t>(count);
    }

private:
    std::string held_;
    const unsigned char* bytes_;
    std::size_t size_;
};

}  // namespace

std::shared_ptr<const Source> MemorySource(const void* bytes, std::size_t size) {
    return std::make_shared<MemoryBlock>(bytes, size);
}

std::shared_ptr<const Source> MemorySource(std::string bytes) { return std::make_shared<MemoryBlock>(std::move(bytes)); }

}  // namespace archives
