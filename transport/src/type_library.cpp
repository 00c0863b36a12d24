/*
 * Builds the description of the TRELKONLib type library once. It holds a frame layout enumeration,
 * the IFrame and IComFrame interfaces with their dispatch members, and the ComFrame and Frame
 * classes, each tied to one interface. Each interface is a list of Member entries that bind a
 * method pointer to a dispatch id, a name, an invocation kind, a help string and parameter names.
 * A property's getter and putter share one id and name and differ only in kind.
 */
#include "type_library.h"

#include "runtime/typemember.h"
#include "trelkon/interfaces.h"

namespace trelkon {

namespace {

// IFrame's ids run from 1 to 8. Id 1 is both the get and the put of unFunction, while lDataLen has
// only a getter, so dispatch callers can read it but not set it.
InterfaceDescription FrameInterface() {
    // A parameter written with VT_INT carries that type. Retval marks an out parameter as the
    // value the call hands back to dispatch callers, as pbResult does for CheckFrame.
    return {IFrame::iid,
            "IFrame",
            "IFrame Interface",
            {
                Member<&IFrame::get_unFunction>(1, "unFunction", INVOKE_PROPERTYGET,
                                                "property function code", {"pVal"}),
                Member<&IFrame::put_unFunction>(1, "unFunction", INVOKE_PROPERTYPUT,
                                                "property function code", {"newVal"}),
                Member<&IFrame::get_lDataLen>(2, "lDataLen", INVOKE_PROPERTYGET,
                                              "Data length of frame", {"pVal"}),
                Member<&IFrame::InitFrame>(3, "InitFrame", INVOKE_FUNC, "Initialize frame",
                                           {{"nFrameBufLen", VT_INT}}),
                Member<&IFrame::GetFrameBuf>(4, "GetFrameBuf", INVOKE_FUNC, "Get frame data",
                                             {"pvData", {"pnFrameLen", VT_INT}}),
                Member<&IFrame::GetData>(5, "GetData", INVOKE_FUNC, "Pick up data", {"pvData"}),
                Member<&IFrame::PutData>(6, "PutData", INVOKE_FUNC, "Put data to frame buffer",
                                         {"pvData"}),
                Member<&IFrame::CheckFrame>(7, "CheckFrame", INVOKE_FUNC, "Check frame",
                                            {Retval("pbResult")}),
                Member<&IFrame::GetReceiveBuf>(8, "GetReceiveBuf", INVOKE_FUNC,
                                               "method GetReceiveBuf", {"pvData"}),
            }};
}

// IComFrame pairs getters and putters for lComPort, lBaud, the three read timeouts and
// bWaitSendOver, on ids 6 to 9, 11 and 12. Ids 1 to 5, 10 and 13 to 15 are plain methods.
InterfaceDescription ComFrameInterface() {
    // put_IPPort is listed as INVOKE_FUNC with id 13, so dispatch callers invoke it as a method
    // named put_IPPort, not as a property put.
    return {
        IComFrame::iid,
        "IComFrame",
        "IComFrame Interface",
        {
            Member<&IComFrame::SendFrame>(1, "SendFrame", INVOKE_FUNC, "Send a frame", {"pFrame"}),
            Member<&IComFrame::OpenComm>(2, "OpenComm", INVOKE_FUNC, "Open a series port", {}),
            Member<&IComFrame::CloseComm>(3, "CloseComm", INVOKE_FUNC, "Close series port", {}),
            Member<&IComFrame::ReceiveFrame>(4, "ReceiveFrame", INVOKE_FUNC, "Receive a frame",
                                             {"pFrame", Retval("pbResult")}),
            Member<&IComFrame::SendAddr>(5, "SendAddr", INVOKE_FUNC, "Send a node address",
                                         {"unAddr"}),
            Member<&IComFrame::get_lComPort>(6, "lComPort", INVOKE_PROPERTYGET, "Series port",
                                             {"pVal"}),
            Member<&IComFrame::put_lComPort>(6, "lComPort", INVOKE_PROPERTYPUT, "Series port",
                                             {"newVal"}),
            Member<&IComFrame::get_lBaud>(7, "lBaud", INVOKE_PROPERTYGET, "property baud",
                                          {"pVal"}),
            Member<&IComFrame::put_lBaud>(7, "lBaud", INVOKE_PROPERTYPUT, "property baud",
                                          {"newVal"}),
            Member<&IComFrame::get_lReadTotalTimeoutMultiplier>(
                8, "lReadTotalTimeoutMultiplier", INVOKE_PROPERTYGET,
                "property ReadTotalTimeoutMultiplier", {"pVal"}),
            Member<&IComFrame::put_lReadTotalTimeoutMultiplier>(
                8, "lReadTotalTimeoutMultiplier", INVOKE_PROPERTYPUT,
                "property ReadTotalTimeoutMultiplier", {"newVal"}),
            Member<&IComFrame::get_lReadTotalTimeoutConstant>(
                9, "lReadTotalTimeoutConstant", INVOKE_PROPERTYGET,
                "property ReadTotalTimeoutConstant", {"pVal"}),
            Member<&IComFrame::put_lReadTotalTimeoutConstant>(
                9, "lReadTotalTimeoutConstant", INVOKE_PROPERTYPUT,
                "property ReadTotalTimeoutConstant", {"newVal"}),
            Member<&IComFrame::SendAndReceive>(10, "SendAndReceive", INVOKE_FUNC,
                                               "method SendAndReceive",
                                               {"pFrame", Retval("pbResult")}),
            Member<&IComFrame::get_lReadIntervalTimeout>(11, "lReadIntervalTimeout",
                                                         INVOKE_PROPERTYGET,
                                                         "property lReadIntervalTimeout", {"pVal"}),
            Member<&IComFrame::put_lReadIntervalTimeout>(
                11, "lReadIntervalTimeout", INVOKE_PROPERTYPUT, "property lReadIntervalTimeout",
                {"newVal"}),
            Member<&IComFrame::get_bWaitSendOver>(12, "bWaitSendOver", INVOKE_PROPERTYGET,
                                                  "property bWaitSendOver", {"pVal"}),
            Member<&IComFrame::put_bWaitSendOver>(12, "bWaitSendOver", INVOKE_PROPERTYPUT,
                                                  "property bWaitSendOver", {"newVal"}),
            Member<&IComFrame::put_IPPort>(13, "put_IPPort", INVOKE_FUNC, "method put_IPPort",
                                           {"lPort"}),
            Member<&IComFrame::GetGv520State>(14, "GetGv520State", INVOKE_FUNC,
                                              "method GetGv520State", {Retval("pbResult")}),
            Member<&IComFrame::GetNodeAddr>(15, "GetNodeAddr", INVOKE_FUNC, "method GetNodeAddr",
                                            {Retval("pAddr")}),
        }};
}

// The 1 and 0 after the help string are the library's major and minor version. The single
// enumeration, tagFRAME_STRUC, has an empty help string and exposes the four frame position and
// length constants under the values of the like-named constants.
TypeLibDescription Describe() {
    // Interfaces are listed with IComFrame first. Each class entry pairs its class identifier,
    // name and help string with the iid of the interface it is tied to.
    return {LIBID_TRELKONLib,
            "TRELKONLib",
            "Trelkon 1.0 Type Library",
            1,
            0,
            {{"tagFRAME_STRUC",
              "",
              {
                  {"FRAME_FUNC_POS", FRAME_FUNC_POS, "frame function code pos"},
                  {"FARME_LEN_POS", FARME_LEN_POS, "frame length code pos"},
                  {"FRAME_DATA_START_POS", FRAME_DATA_START_POS, "frame data start pos"},
                  {"FRAME_EXCEPT_DATA_LEN", FRAME_EXCEPT_DATA_LEN, "frame except data length"},
              }}},
            {ComFrameInterface(), FrameInterface()},
            {{CLSID_ComFrame, "ComFrame", "ComFrame Class", IComFrame::iid},
             {CLSID_Frame, "Frame", "Frame Class", IFrame::iid}}};
}

}  // namespace

// Every caller gets the same immutable description, and nothing is rebuilt per query.
const TypeLibDescription& TrelkonTypeLibrary() {
    // A function-local static is built exactly once, even when first calls run concurrently, and
    // lives to program exit, so the returned reference stays valid.
    static const TypeLibDescription description = Describe();
    return description;
}

}  // namespace trelkon
