// Interfaces and identities of the link library. Callers include this header only; they reach
// the classes through the runtime (creation by class identifier), never by linking the library.
#pragma once

#include "runtime/dispatch.h"

inline constexpr GUID LIBID_TRELKONLib = MakeGuid("26CE22A5-3848-4125-86E8-2F1496E0E825");
inline constexpr CLSID CLSID_ComFrame = MakeGuid("BA6F889A-0041-498C-9F64-1E7B003819DD");
inline constexpr CLSID CLSID_Frame = MakeGuid("BAC6C392-FD5A-4AFF-9D21-1F0867687916");

// IComFrame::put_IPPort takes the TCP port in its low 16 bits. When lComPort holds an IPv4
// address, this flag added to the port says the server there speaks RFC 2217 (telnet with
// COM-PORT-OPTION) rather than being a serial converter with its UDP parity commands.
inline constexpr LONG IPPORT_RFC2217 = 0x10000;

enum tagFRAME_STRUC : int32_t {
    FRAME_FUNC_POS = 0,
    FARME_LEN_POS = 1,
    FRAME_DATA_START_POS = 2,
    FRAME_EXCEPT_DATA_LEN = 3,
};

struct IFrame : IDispatch {
    static constexpr IID iid = MakeGuid("F1140121-A812-4425-A703-F099C6C281D6");
    virtual HRESULT get_unFunction(UINT* pVal) = 0;
    virtual HRESULT put_unFunction(UINT newVal) = 0;
    virtual HRESULT get_lDataLen(LONG* pVal) = 0;
    virtual HRESULT InitFrame(INT nFrameBufLen) = 0;
    virtual HRESULT GetFrameBuf(VARIANT* pvData, INT* pnFrameLen) = 0;
    // The caller sets pvData->vt before the call: it names the type to read.
    virtual HRESULT GetData(VARIANT* pvData) = 0;
    virtual HRESULT PutData(VARIANT pvData) = 0;
    virtual HRESULT CheckFrame(VARIANT_BOOL* pbResult) = 0;
    virtual HRESULT GetReceiveBuf(VARIANT* pvData) = 0;
};

struct IComFrame : IDispatch {
    static constexpr IID iid = MakeGuid("778283FE-465A-4A29-B1F9-04204846546E");
    virtual HRESULT SendFrame(IFrame* pFrame) = 0;
    virtual HRESULT OpenComm() = 0;
    virtual HRESULT CloseComm() = 0;
    virtual HRESULT ReceiveFrame(IFrame* pFrame, VARIANT_BOOL* pbResult) = 0;
    virtual HRESULT SendAddr(UINT unAddr) = 0;
    virtual HRESULT get_lComPort(LONG* pVal) = 0;
    virtual HRESULT put_lComPort(LONG newVal) = 0;
    virtual HRESULT get_lBaud(LONG* pVal) = 0;
    virtual HRESULT put_lBaud(LONG newVal) = 0;
    virtual HRESULT get_lReadTotalTimeoutMultiplier(LONG* pVal) = 0;
    virtual HRESULT put_lReadTotalTimeoutMultiplier(LONG newVal) = 0;
    virtual HRESULT get_lReadTotalTimeoutConstant(LONG* pVal) = 0;
    virtual HRESULT put_lReadTotalTimeoutConstant(LONG newVal) = 0;
    virtual HRESULT SendAndReceive(IFrame* pFrame, VARIANT_BOOL* pbResult) = 0;
    virtual HRESULT get_lReadIntervalTimeout(LONG* pVal) = 0;
    virtual HRESULT put_lReadIntervalTimeout(LONG newVal) = 0;
    virtual HRESULT get_bWaitSendOver(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_bWaitSendOver(VARIANT_BOOL newVal) = 0;
    virtual HRESULT put_IPPort(LONG lPort) = 0;
    virtual HRESULT GetGv520State(VARIANT_BOOL* pbResult) = 0;
    virtual HRESULT GetNodeAddr(LONG* pAddr) = 0;
};

// What a ComFrame knows of the hardware between the PC and the bus (line_options.h,
// line_facts.h). Reached by QueryInterface on a ComFrame; not part of the type library.
struct IComFrameLine : IUnknown {
    static constexpr IID iid = MakeGuid("5C0D8E61-2F4B-4A7E-9B33-6E1D2C7A9F10");
    // A line-options text (FormatLineOptions), used from the next OpenComm on; E_INVALIDARG,
    // with nothing changed, when it does not parse.
    virtual HRESULT SetLineOptions(BSTR options) = 0;
    // The facts of the link as it stands (FormatLineFacts).
    virtual HRESULT GetLineFacts(BSTR* facts) = 0;
    // Lines for the log that the link has noted since the last call (a collision on the bus),
    // one per line; empty when none. The call clears them.
    virtual HRESULT TakeLineNotices(BSTR* notices) = 0;
};
