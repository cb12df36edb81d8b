// RELP frames in and out. A frame from the collector is taken only when every part is as the
// protocol writes it; anything else ends the connection, whatever came before it.
#include "tools/system/CRelpFrameReader.h"

namespace logdb_tool {

namespace {

constexpr size_t kMaxDigits = 9;
constexpr size_t kMaxCommand = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The state of reading one field at *pnAt: 1 complete (the field ends before the delimiter, which
// is consumed), 0 the text ends first, -1 the field is not as it must be.
int ReadNumber(const std::string& s, size_t* pnAt, uint32_t* pnValue) {
  size_t i = *pnAt;
  uint32_t nValue = 0;
  while (i < s.size() && IsDigit(s[i])) {
    if (i - *pnAt == kMaxDigits) return -1;
    nValue = nValue * 10 + static_cast<uint32_t>(s[i] - '0');
    ++i;
  }
  if (i == s.size()) return 0;
  if (i == *pnAt) return -1;
  *pnValue = nValue;
  *pnAt = i;
  return 1;
}

}  // namespace

void AppendRelpFrame(uint32_t nTxnr, const char* szCommand, const std::string& data, std::string* pOut) {
  *pOut += std::to_string(nTxnr);
  *pOut += ' ';
  *pOut += szCommand;
  *pOut += ' ';
  *pOut += std::to_string(data.size());
  if (!data.empty()) {
    *pOut += ' ';
    *pOut += data;
  }
  *pOut += '\n';
}

bool ParseRelpResponse(const std::string& data, RelpResponse* pResponse) {
  if (data.size() < 3 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2])) return false;
  pResponse->nCode = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
  pResponse->text.clear();
  pResponse->data.clear();
  size_t i = 3;
  if (i < data.size() && data[i] == ' ') {
    const size_t nEnd = data.find('\n', i);
    for (size_t j = i + 1; j < (nEnd == std::string::npos ? data.size() : nEnd); ++j) {
      const unsigned char c = static_cast<unsigned char>(data[j]);
      pResponse->text += c >= 0x20 && c != 0x7f ? static_cast<char>(c) : '?';
    }
    i = nEnd == std::string::npos ? data.size() : nEnd;
  }
  if (i == data.size()) return true;
  if (data[i] != '\n') return false;
  pResponse->data = data.substr(i + 1);
  return true;
}

bool RelpOffers(const std::string& offers, const std::string& name, const std::string& value) {
  size_t nLine = 0;
  while (nLine <= offers.size()) {
    size_t nEnd = offers.find('\n', nLine);
    if (nEnd == std::string::npos) nEnd = offers.size();
    const std::string line = offers.substr(nLine, nEnd - nLine);
    const size_t nEq = line.find('=');
    if (line.substr(0, nEq) == name) {
      if (value.empty()) return true;
      if (nEq == std::string::npos) return false;
      const std::string values = "," + line.substr(nEq + 1) + ",";
      return values.find("," + value + ",") != std::string::npos;
    }
    nLine = nEnd + 1;
  }
  return false;
}

void CRelpFrameReader::Append(const char* p, size_t n) {
  if (m_nPos > 0 && m_nPos >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_nPos);
    m_nPos = 0;
  }
  m_buffer.append(p, n);
}

int CRelpFrameReader::Next(RelpFrame* pFrame, std::string* pError) {
  const std::string& s = m_buffer;
  size_t i = m_nPos;
  uint32_t nTxnr = 0;
  int rc = ReadNumber(s, &i, &nTxnr);
  if (rc <= 0 || s[i] != ' ') {
    if (rc < 0 || (rc > 0 && s[i] != ' ')) *pError = "a RELP frame without its transaction number";
    return rc == 0 ? 0 : -1;
  }
  const size_t nCommand = ++i;
  while (i < s.size() && IsAlpha(s[i]) && i - nCommand < kMaxCommand) ++i;
  if (i == s.size()) return 0;
  if (i == nCommand || s[i] != ' ') {
    *pError = "a RELP frame without a command";
    return -1;
  }
  const size_t nCommandEnd = i++;
  uint32_t nLen = 0;
  rc = ReadNumber(s, &i, &nLen);
  if (rc == 0) return 0;
  if (rc < 0 || nLen > kMaxData || s[i] != (nLen == 0 ? '\n' : ' ')) {
    *pError = rc < 0 || nLen <= kMaxData ? "a RELP frame without its data length"
                                         : "a RELP frame of " + std::to_string(nLen) + " bytes";
    return -1;
  }
  const size_t nData = nLen == 0 ? i : i + 1;
  if (s.size() < nData + nLen + 1) return 0;
  if (s[nData + nLen] != '\n') {
    *pError = "a RELP frame longer than its data length";
    return -1;
  }
  pFrame->nTxnr = nTxnr;
  pFrame->command.assign(s, nCommand, nCommandEnd - nCommand);
  pFrame->data.assign(s, nData, nLen);
  m_nPos = nData + nLen + 1;
  return 1;
}

void CRelpFrameReader::Clear() {
  m_buffer.clear();
  m_nPos = 0;
}

}  // namespace logdb_tool
