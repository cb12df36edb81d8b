// liblogdb and logdb.dll are the objects of logdb_core, every one of them linked in, behind the export
// boundary; this unit only gives the shared library a source of its own.
#include "LogDBExport.h"
