/* The few Windows types that the client API and the framework share. On Windows they are the
 * platform's own, from <windef.h> alone: <windows.h> would bring its function-name macros
 * (SendMessage and the like) into every file that includes the framework. Elsewhere they are
 * defined here with the same sizes. Usable from C. */
#ifndef VCL_WINTYPES_H
#define VCL_WINTYPES_H

#if defined(_WIN32)
#include <windef.h>
#else
#include <stdint.h>

typedef int32_t BOOL;
typedef uint8_t BYTE;
/* The struct has <windef.h>'s name, so that the type reads the same in both builds. */
typedef struct HWND__ *HWND; /* NOLINT(bugprone-reserved-identifier) */

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

#endif
