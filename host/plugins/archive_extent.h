// Archives inside archives, read where they lie. An archive stores its
// members as they are, so an archive inside another (at any depth) is a
// byte range of the outermost file: its directory and its members are byte
// ranges of that file too. They are read from there and handed to the
// archive plug-in as memory input of just the bytes it needs (the head and
// directory for a listing, a member or a piece of one for GetFile), so what
// is held is bounded by what is asked for, never by the size of the
// archives around it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/file_io.h"
#include "host/plugins/plugin_host.h"

struct ArchiveExtent {
  std::string path;        // the outermost file
  std::uint64_t base = 0;  // where the archive's first byte lies in it
  std::uint64_t size = 0;  // the archive's bytes
};

// The extent of a member of the archive at `archive`, as its listing gives
// it; nothing when the listed bytes run past the archive's end.
std::optional<ArchiveExtent> MemberExtent(const ArchiveExtent& archive,
                                          const ArchiveMember& member);

// The archive's head as a content test takes it: its first kHeadSize bytes,
// zeros past its end. Throws HostError when they cannot be read.
Bytes ExtentHead(const ArchiveExtent& archive);

// The members of the archive at the extent, which `plugin` recognised just
// before: GetArchiveInfo with memory input of its head and directory alone.
// Nothing when the directory runs past the archive's end or the plug-in
// refuses it. Throws HostError when the file cannot be read.
std::optional<std::vector<ArchiveMember>> ListExtent(const Plugin& plugin,
                                                     const ArchiveExtent& archive);

// `size` bytes of a member from `offset` on, read from the file and handed
// to GetFile as memory input: the block the plug-in delivers, null when the
// bytes lie outside the archive or the plug-in refuses them. Throws
// HostError when the file cannot be read.
std::unique_ptr<ReceivedBlock> ExtractFromExtent(const Plugin& plugin, const ArchiveExtent& archive,
                                                 const ArchiveMember& member, std::uint64_t offset,
                                                 std::size_t size);
