/* Linkage and calling convention shared by every function of the client API and by the
 * notification functions that the API calls back. */
#ifndef ICQAPICALLCONV_H
#define ICQAPICALLCONV_H

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ICQAPI_CALL __stdcall
#elif defined(__i386__)
#define ICQAPI_CALL __attribute__((__stdcall__))
#else
#define ICQAPI_CALL
#endif

/* The stand-in library marks its exports with ICQAPI_BUILDING. The import side declares the
 * functions without dllimport: a call then goes through the import library's thunk, so the
 * same compiled component links against the client's DLL and against a fake that defines the
 * functions in the program itself (which a dllimport declaration would not resolve to). */
#if defined(_WIN32)
#if defined(ICQAPI_BUILDING)
#define ICQAPI_EXPORT __declspec(dllexport)
#else
#define ICQAPI_EXPORT
#endif
#elif defined(ICQAPI_BUILDING)
#define ICQAPI_EXPORT __attribute__((visibility("default")))
#else
#define ICQAPI_EXPORT
#endif

#ifdef __cplusplus
#define ICQAPI_EXTERN_C_BEGIN extern "C" {
#define ICQAPI_EXTERN_C_END }
#define ICQAPI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ICQAPI_EXTERN_C_BEGIN
#define ICQAPI_EXTERN_C_END
#define ICQAPI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
