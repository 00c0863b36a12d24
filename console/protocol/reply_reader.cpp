/*
 * Reads a reply's fields from the end of the frame's data towards its start, so that no read
 * crosses into the header. The constructor takes the frame's data length as the byte budget; it is
 * 0 when the frame is null, the call fails or the length is not positive. Every read goes through
 * Take, which checks that budget first. Skip spends the budget one byte at a time.
 */
#include "reply_reader.h"

ReplyReader::ReplyReader(const ComPtr<IFrame>& frame) : frame_(frame) {
    LONG length = 0;
    if (frame_ && SUCCEEDED(frame_->get_lDataLen(&length)) && length > 0)
        remaining_ = length;
}

bool ReplyReader::Take(VARTYPE vt, LONG width, ULONG& value) {
    if (remaining_ < width)
        return false;
    VARIANT cell;
    cell.vt = vt;
    // Zeroing the whole 8-byte payload means a 1- or 2-byte read leaves no stale high bytes in the
    // member that is read next.
    cell.llVal = 0;
    // S_FALSE says the read reached the header: the cursor was not where the data ends.
    if (frame_.Call(&IFrame::GetData, &cell) == S_FALSE) {
        remaining_ = 0;
        return false;
    }
    remaining_ -= width;
    // Reads the union member that matches the width, the one set by the VARTYPE passed in.
    value = width == 1 ? cell.bVal : width == 2 ? cell.uiVal : cell.ulVal;
    return true;
}

bool ReplyReader::Byte(BYTE& value) {
    ULONG v = 0;
    if (!Take(VT_UI1, 1, v))
        return false;
    value = static_cast<BYTE>(v);
    return true;
}

bool ReplyReader::Word(USHORT& value) {
    ULONG v = 0;
    if (!Take(VT_UI2, 2, v))
        return false;
    value = static_cast<USHORT>(v);
    return true;
}

bool ReplyReader::Long(ULONG& value) {
    return Take(VT_UI4, 4, value);
}

bool ReplyReader::Skip(LONG count) {
    // Checking the whole count first means a skip longer than the data reads nothing, rather than
    // reading part of it.
    if (remaining_ < count)
        return false;
    BYTE ignored = 0;
    for (LONG i = 0; i < count; ++i) {
        if (!Byte(ignored))
            return false;
    }
    return true;
}
