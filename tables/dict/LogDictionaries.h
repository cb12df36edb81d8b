// The contents of the logtype, decrinfo and devtype dictionaries that a new store is seeded with.
#ifndef LOGDB_LOGDICTIONARIES_H
#define LOGDB_LOGDICTIONARIES_H

namespace Movrel {

// Holds dictionary rows as compile-time data: the table descriptors in LogSchema.h point at these
// arrays and take their row counts from DictSize. Codes must be unique within an array, since nID
// is the primary key of the seeded table.
struct LogDictEntry {
  int nID;
  const char* szText;
};

constexpr LogDictEntry kLogTypeDict[] = {{1, "system log"}, {2, "operate log"}, {3, "alarm log"}};

// A longer list must still fit the seeding buffer, nSeedSize in kDecrInfoTable (1024 bytes).
constexpr LogDictEntry kDecrInfoDict[] = {
    {1, "user login"},     {2, "user logout"},  {3, "start play"},      {4, "stop play"},
    {5, "start record"},   {6, "stop record"},  {7, "ptz control"},     {8, "add group"},
    {9, "add map"},        {10, "add device"},  {11, "modify device"},  {12, "log search"},
    {13, "video lost"},    {14, "motion detect"}, {15, "video shelter"}, {16, "disk full"},
    {17, "disk fault"},    {18, "external alarm"}};

// Codes have gaps, so a code is not an index: 10 sits at index 8.
constexpr LogDictEntry kDevTypeDict[] = {
    {0, ""},               {1, "dvr"},           {2, "nvr"},          {3, "ipc"},
    {4, "dvs"},            {5, "decoder"},       {6, "encoder"},      {7, "matrix"},
    {10, "alarm host"},    {13, "ptz dome"},     {14, "speed dome"},  {17, "access ctrl"},
    {18, "intercom"},      {21, "storage"},      {22, "hybrid dvr"},  {23, "mobile dvr"},
    {24, "thermal cam"},   {25, "fisheye cam"},  {26, "box camera"},  {29, "video wall"},
    {30, "transcoder"},    {31, "stream server"}, {32, "gateway"}};

// Taking the array by reference lets N be deduced; a plain pointer does not compile.
template <int N>
constexpr int DictSize(const LogDictEntry (&)[N]) {
  return N;
}

}  // namespace Movrel

#endif  // LOGDB_LOGDICTIONARIES_H
