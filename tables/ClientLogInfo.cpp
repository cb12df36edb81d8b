/*
 * Gives a new client log record its message type and a blank state: numbers zero, text buffers
 * empty.
 */
#include "ClientLogInfo.h"

#include <cstring>

namespace Movrel {

ClientLogInfo::ClientLogInfo()
    : vorn::VMessage(MSG_CLIENT_LOG_INFO), nID(0), nOperTime(0), nLogType(0), nDecrInfo(0), nDevType(0) {
  // Clearing whole buffers makes unset texts read as empty strings; sizeof gives the full length
  // only while these members are arrays, not pointers.
  std::memset(szUserName, 0, sizeof(szUserName));
  std::memset(szLogType, 0, sizeof(szLogType));
  std::memset(szDecrInfo, 0, sizeof(szDecrInfo));
  std::memset(szDevID, 0, sizeof(szDevID));
  std::memset(szDevName, 0, sizeof(szDevName));
  std::memset(szDevType, 0, sizeof(szDevType));
  std::memset(szChnlID, 0, sizeof(szChnlID));
  std::memset(szChnlName, 0, sizeof(szChnlName));
  std::memset(szNote, 0, sizeof(szNote));
}

ClientLogInfo::~ClientLogInfo() = default;

}  // namespace Movrel
