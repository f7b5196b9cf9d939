// SPDX-License-Identifier: Apache-2.0
/*
 * The ISAPI 2.0 extension interface, declared for Linux.
 *
 * Written from the interface's public documentation: field order, widths and
 * constants are the documented ones. DWORD is an unsigned 32-bit integer and
 * BOOL a signed 32-bit integer on every platform (long is 64 bits on Linux, so
 * neither may be spelled with it). Plain C, so a host written in C can include
 * this header as well.
 */
#ifndef QUAXEL_ABI_ISAPI_ABI_H
#define QUAXEL_ABI_ISAPI_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef char CHAR;
typedef unsigned char BYTE;
typedef CHAR* LPSTR;
typedef BYTE* LPBYTE;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LPVOID HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Calling convention of the interface; empty on Linux. */
#define WINAPI

#define HSE_VERSION_MAJOR 2
#define HSE_VERSION_MINOR 0
#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_EXT_DLL_NAME_LEN 256

#define HSE_VERSION ((DWORD)((HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR))

/* Return values of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* Requests of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
/* Ends the client's connection at once; a ReadClient blocked on it returns
 * FALSE. Unlike the other requests it may come from any thread of the
 * extension while HttpExtensionProc runs. */
#define HSE_REQ_CLOSE_CONNECTION 1017
/* This host family's own: an informational (1xx) answer before the final
 * one. lpvBuffer: the header lines ("Name: value\r\n"...), NUL-terminated;
 * lpdwSize: the status. FALSE when the host will not send it (an HTTP/1.0
 * client, a front that cannot take one, an answer already begun). */
#define HSE_REQ_SEND_INTERIM_RESPONSE 0x5158

/* Flags of TerminateExtension. */
#define HSE_TERM_MUST_UNLOAD 1
#define HSE_TERM_ADVISORY_UNLOAD 2

typedef struct _HSE_VERSION_INFO {
    DWORD dwExtensionVersion;
    CHAR lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO, *LPHSE_VERSION_INFO;

typedef struct _EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;                         /* size of this structure */
    DWORD dwVersion;                      /* HSE_VERSION of the server */
    HCONN ConnID;                         /* the request, for every callback */
    DWORD dwHttpStatusCode;               /* status the extension reports */
    CHAR lpszLogData[HSE_LOG_BUFFER_LEN]; /* text the server may log */
    LPSTR lpszMethod;
    LPSTR lpszQueryString;                /* raw query, "" when none */
    LPSTR lpszPathInfo;
    LPSTR lpszPathTranslated;
    DWORD cbTotalBytes;                   /* announced body length */
    DWORD cbAvailable;                    /* bytes already at lpbData */
    LPBYTE lpbData;
    LPSTR lpszContentType;

    BOOL(WINAPI* GetServerVariable)(HCONN hConn, LPSTR lpszVariableName,
                                    LPVOID lpvBuffer, LPDWORD lpdwSize);
    BOOL(WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes,
                              DWORD dwReserved);
    BOOL(WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
    BOOL(WINAPI* ServerSupportFunction)(HCONN hConn, DWORD dwHSERequest,
                                        LPVOID lpvBuffer, LPDWORD lpdwSize,
                                        LPDWORD lpdwDataType);
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

/* Entry points an extension exports. TerminateExtension is optional. */
typedef BOOL(WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD(WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL(WINAPI* PFN_TERMINATEEXTENSION)(DWORD dwFlags);

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer);
DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);
BOOL WINAPI TerminateExtension(DWORD dwFlags);

#ifdef __cplusplus
}
#endif

#endif /* QUAXEL_ABI_ISAPI_ABI_H */
