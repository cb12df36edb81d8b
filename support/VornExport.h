// Export macro of the vorn support library.
#ifndef VORN_EXPORT_H
#define VORN_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VORN_BUILDING)
#    define VORN_API __declspec(dllexport)
#  else
#    define VORN_API __declspec(dllimport)
#  endif
#else
#  define VORN_API __attribute__((visibility("default")))
#endif

#endif  // VORN_EXPORT_H
