/*
 * Converts text between UTF-8, UTF-16 and code pages, and turns system failures into lower-case
 * reasons for messages. On Windows, arguments and environment values arrive as UTF-16 and are held
 * as UTF-8. Paths go back to UTF-16 through SystemPath for file calls, and to the ANSI code page
 * through PathForPlugins. On POSIX each of these passes the bytes through unchanged. ErrnoReason
 * and ReasonText on Windows prefer the system's own sentence from WindowsReason, pairing errno
 * values with Windows errors through two switch tables.
 */
#include "host/files/system_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/files/name_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string utf8;
  // The size in units is a lower bound, since each unit gives at least one UTF-8 byte.
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one joins into one character, and i steps past both: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;  // a lone surrogate is no character
    }
    AppendUtf8(utf8, c);
  }
  return utf8;
}

// U+1F600 splits back into 0xD800 + (0xF600 >> 10) = D83D and 0xDC00 + (0xF600 & 0x3FF) = DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    // Bytes that do not decode become one U+FFFD, and the loop moves on by the length NextUtf8
    // reports.
    AppendUtf16(wide, NextUtf8(text, at, length).value_or(kReplacement));
    at += length;
  }
  return wide;
}

std::filesystem::path SystemPath(const std::string& path) {
#if defined(_WIN32)
  const std::u16string wide = Utf8ToUtf16(path);
  // wchar_t is 16 bits on Windows, so the path holds exactly the UTF-16 units.
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(path);
#endif
}

std::string ShownPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring& wide = path.native();
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
#else
  return path.native();
#endif
}

// Gives up at the first character that fails to decode or has no exact byte form, so a partial
// path is never returned.
std::optional<std::string> PathInCodePage(const std::string& path, const NameEncoding& code_page) {
  std::string bytes;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t length = 1;
    const auto c = NextUtf8(path, at, length);
    if (!c) return std::nullopt;
    const auto encoded = code_page.Encode(*c);
    if (!encoded) return std::nullopt;
    bytes += *encoded;
    at += length;
  }
  return bytes;
}

std::optional<std::string> PathForPlugins(const std::string& path) {
#if defined(_WIN32)
  // Built once, from the code page GetACP reports, and reused by every later call.
  static const NameEncoding ansi("cp" + std::to_string(GetACP()));
  return PathInCodePage(path, ansi);
#else
  return path;
#endif
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  // On Windows, argv is passed over and the arguments are split again from the UTF-16 command
  // line. If that split fails, the result is empty.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(Utf16ToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  // CommandLineToArgvW returns one block, released here with LocalFree.
  if (wide != nullptr) LocalFree(wide);
  return arguments;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::string EnvironmentValue(const char* name) {
#if defined(_WIN32)
  const std::u16string wide_name = Utf8ToUtf16(name);
  const std::wstring key(wide_name.begin(), wide_name.end());
  // _wgetenv reads the wide environment, so a value outside the ANSI code page keeps its
  // characters. An unset variable and an empty one both give empty.
  const wchar_t* value = _wgetenv(key.c_str());
  if (value == nullptr) return {};
  const std::wstring_view text(value);
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
#else
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#endif
}

#if defined(_WIN32)
std::string WindowsReason(unsigned long error) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text. That is why the pointer's
  // address is passed in the buffer's place and LocalFree releases it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring sentence = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  // The system's sentence ends in a full stop and a line break.
  while (!sentence.empty() && (sentence.back() == L'\n' || sentence.back() == L'\r' ||
                               sentence.back() == L' ' || sentence.back() == L'.'))
    sentence.pop_back();
  // An error with no sentence falls back to its number.
  if (sentence.empty()) return "the system's error " + std::to_string(error);
  // Lowering the first capital lets the sentence follow a colon: "Access is denied.\r\n" gives
  // "access is denied".
  if (sentence.front() >= L'A' && sentence.front() <= L'Z')
    sentence.front() = static_cast<wchar_t>(sentence.front() - L'A' + L'a');
  return Utf16ToUtf8(std::u16string(sentence.begin(), sentence.end()));
}
#endif

#if defined(_WIN32)
namespace {

// The C library's number for a Windows error, as the C runtime maps them
// when a file call fails; 0 for one it has no number of its own for.
int ErrnoForWindowsError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return 0;
  }
}

// The Windows error that stands for a C library number where no call told
// which one it was.
unsigned long WindowsErrorForErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_SUCCESS;
  }
}

}  // namespace
#endif

std::string ErrnoReason(int error) {
  // Zero gets a fixed text before either table is consulted.
  if (error == 0) return "unknown error";
#if defined(_WIN32)
  // The C runtime keeps the system's own error beside errno when a file call
  // fails: a file held open by another program is EACCES to errno, but the
  // system says that another program is using it. Taken only when it is the
  // error errno was made from, not one left over from an earlier call.
  const unsigned long system_error = _doserrno;
  // A sharing violation sets errno to EACCES and _doserrno to ERROR_SHARING_VIOLATION, which maps
  // back to EACCES, so its own sentence is used. A leftover ERROR_FILE_NOT_FOUND under EACCES maps
  // to ENOENT instead and is passed over for ERROR_ACCESS_DENIED.
  if (system_error != ERROR_SUCCESS && ErrnoForWindowsError(system_error) == error)
    return WindowsReason(system_error);
  const unsigned long stands_for = WindowsErrorForErrno(error);
  if (stands_for != ERROR_SUCCESS) return WindowsReason(stands_for);
#endif
  // Reached on every POSIX call, and on Windows for an errno value that neither table knows.
  return std::strerror(error);
}

std::string ReasonText(const std::error_code& error) {
#if defined(_WIN32)
  // On Windows, std::system_category carries Windows error numbers, so they go straight to the
  // system's sentence. Generic-category codes are errno values.
  if (error.category() == std::system_category())
    return WindowsReason(static_cast<unsigned long>(error.value()));
  if (error.category() == std::generic_category()) return ErrnoReason(error.value());
#endif
  return error.message();
}
