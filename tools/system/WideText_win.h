// UTF-8, the tool's text everywhere, and UTF-16, what the Windows API takes: the conversions the
// tool's Windows sources share. Included by _win sources only.
#ifndef LOGDB_TOOLS_SYSTEM_WIDETEXT_WIN_H
#define LOGDB_TOOLS_SYSTEM_WIDETEXT_WIN_H

#include <windows.h>

#include <cwchar>
#include <string>

namespace logdb_tool {

// text (UTF-8) as UTF-16; bytes that are not UTF-8 become U+FFFD.
inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// nLen UTF-16 units of szText (all of it up to its terminator when nLen is negative) as UTF-8.
inline std::string Utf8(const wchar_t* szText, int nLen = -1) {
  if (szText == nullptr) return std::string();
  if (nLen < 0) nLen = static_cast<int>(std::wcslen(szText));
  if (nLen == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, szText, nLen, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, szText, nLen, &text[0], n, nullptr, nullptr);
  return text;
}

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_WIDETEXT_WIN_H
