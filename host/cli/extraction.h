// Chosen members of one archive written into a directory, pictures converted
// on the way when asked: what extract and convert on an archive share.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "host/cli/archive_support.h"
#include "host/cli/commands.h"
#include "host/formats/picture_io.h"

// What a conversion writes a picture as.
struct Conversion {
  PictureFileType type = PictureFileType::kUnknown;  // kUnknown: members as they are
  const char* extension = "";
  const char* noun = "";
};
// "png" or "bmp"; empty: no conversion.
Conversion ConversionFor(const std::string& format);

// Finds the chosen members that the image plug-in recognises, from their
// heads alone (by content, or only among those named *.GP8), and names each
// after its conversion. A member whose bytes cannot be read is marked
// unreadable, with the reason.
void MarkPictures(const PluginSet& set, const Plugin& plugin, const std::string& archive,
                  const Conversion& conversion, bool by_content, std::vector<NamedMember>& chosen);

// A picture member's bytes converted into the file it becomes. Throws
// HostError naming the archive and the member when it does not decode.
Bytes ConvertedPicture(const std::string& archive, const NamedMember& named,
                       std::span<const unsigned char> bytes, const Conversion& conversion,
                       const RowProgress& rows = {});

// The chosen members of options.archive written into options.directory, in
// directory order, then one line that sums up what became of every member
// of the archive; `left_out` counts those left out by choice (not asked
// for, not pictures). Each failure is said with its reason and the others
// go on. Returns the exit status: 1 when any chosen member failed.
int ExtractIntoDirectory(const Plugin& plugin, const ExtractOptions& options,
                         const Conversion& conversion, const std::vector<NamedMember>& chosen,
                         std::size_t left_out);
