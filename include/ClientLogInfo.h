// The client log record, and the maps that select and receive records.
#ifndef LOGDB_CLIENTLOGINFO_H
#define LOGDB_CLIENTLOGINFO_H

#include <cstdint>
#include <map>

#include "LogDBExport.h"
#include "VMessage.h"

namespace Movrel {

// Message type of every ClientLogInfo.
enum { MSG_CLIENT_LOG_INFO = 1 };

// One entry of the client operation log; its fields match the columns of the ClientLog table by
// name and order. Texts are zero-terminated; each width includes the terminator, and longer text is
// cut to width - 1 bytes when the record is copied or listed. Field order and widths are part of
// the library's interface.
//
// Ownership: a record passed for writing stays the caller's. A record that a listing puts into a
// ClientLogResultMap belongs to the caller, has a reference count of 0 and is freed with delete.
class LOGDB_API ClientLogInfo : public vorn::VMessage {
 public:
  // Message type 1; every number 0 and every text all zero bytes.
  ClientLogInfo();
  ~ClientLogInfo() override;

  int32_t nID;            // set by a listing; ignored when writing
  char szUserName[64];
  int64_t nOperTime;      // in the caller's unit; only compared and stored
  int32_t nLogType;       // logtype dictionary code
  char szLogType[64];
  int32_t nDecrInfo;      // decrinfo dictionary code: the event that listings filter on
  char szDecrInfo[64];
  char szDevID[32];
  char szDevName[256];
  int32_t nDevType;       // devtype dictionary code
  char szDevType[64];
  char szChnlID[32];
  char szChnlName[256];
  char szNote[256];
};

// Mapped values, in key order, are the nDecrInfo codes a listing or count selects.
typedef std::map<int, int> LogCodeMap;
// Receives listed records under running keys; the caller owns and deletes every record.
typedef std::map<int, ClientLogInfo*> ClientLogResultMap;

}  // namespace Movrel

#endif  // LOGDB_CLIENTLOGINFO_H
