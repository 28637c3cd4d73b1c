/*
 * Maps a listed member to a byte range of the outermost file and reads only what each plug-in call
 * needs: the head for a content test, the head and directory for a listing, one span of a member
 * for extraction. Each range is checked against its enclosing extent before anything is read.
 */
#include "host/plugins/archive_extent.h"

#include <algorithm>

#include "archive/arc_layout.h"

std::optional<ArchiveExtent> MemberExtent(const ArchiveExtent& archive,
                                          const ArchiveMember& member) {
  // Position is tested first so the subtraction cannot underflow, and comparing against the room
  // left avoids position plus size wrapping around.
  if (member.position > archive.size || member.size > archive.size - member.position)
    return std::nullopt;
  return ArchiveExtent{archive.path, archive.base + member.position, member.size};
}

Bytes ExtentHead(const ArchiveExtent& archive) {
  Bytes head(kHeadSize, 0);
  // An archive shorter than kHeadSize fills only the front; the rest of head stays zero.
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(archive.size, kHeadSize));
  if (size > 0) {
    const Bytes read = ReadFileRange(archive.path, archive.base, size);
    std::copy(read.begin(), read.end(), head.begin());
  }
  return head;
}

std::optional<std::vector<ArchiveMember>> ListExtent(const Plugin& plugin,
                                                     const ArchiveExtent& archive) {
  if (archive.size < kDirectoryOffset) return std::nullopt;
  const Bytes count_bytes = ReadFileRange(archive.path, archive.base + kCountOffset, 2);
  // Two bytes, low first: 0x03 then 0x01 give a count of 259.
  const std::uint64_t count = count_bytes[0] | std::uint64_t{count_bytes[1]} << 8;
  const std::uint64_t wanted = kDirectoryOffset + count * kEntrySize;
  if (wanted > archive.size) return std::nullopt;
  return plugin.ListImage(ReadFileRange(archive.path, archive.base, wanted));
}

std::unique_ptr<ReceivedBlock> ExtractFromExtent(const Plugin& plugin, const ArchiveExtent& archive,
                                                 const ArchiveMember& member, std::uint64_t offset,
                                                 std::size_t size) {
  const auto extent = MemberExtent(archive, member);
  if (!extent || offset > extent->size || size > extent->size - offset) return nullptr;
  // An empty span gives an empty block without reading or calling the plug-in.
  if (size == 0) return std::make_unique<ReceivedBlock>(nullptr);
  return plugin.ExtractFromImage(ReadFileRange(archive.path, extent->base + offset, size));
}
