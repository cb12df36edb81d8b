// Export macro of the logdb library.
#ifndef LOGDB_EXPORT_H
#define LOGDB_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(LOGDB_BUILDING)
#    define LOGDB_API __declspec(dllexport)
#  elif defined(LOGDB_STATIC)
#    define LOGDB_API  // the library's objects are linked in: nothing to import
#  else
#    define LOGDB_API __declspec(dllimport)
#  endif
#else
#  define LOGDB_API __attribute__((visibility("default")))
#endif

#endif  // LOGDB_EXPORT_H
