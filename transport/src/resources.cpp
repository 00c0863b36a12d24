/*
 * Serves the library's resources from constant tables compiled into the code. Each lookup scans
 * one small table for an exact key and returns nothing, or an empty view, when the key is absent.
 * The returned views point into static storage and stay valid for the life of the program, while
 * LoadModuleString copies its text into a new string.
 */
#include "resources.h"

#include <array>
#include <utility>

namespace trelkon {

namespace {

// The size must be raised with each entry added. With fewer entries than the size, the rest would
// be zero IDs with empty text. IDs are matched by a linear scan, so the first duplicate wins.
constexpr std::array<std::pair<UINT, std::u16string_view>, 8> kStrings{{
    {IDS_PROJNAME, u"Trelkon"},
    {IDS_OPEN_PORT_FAILED, u"无法打开串口。"},
    {IDS_FRAME_DATA_WRONG, u"帧数据有误。"},
    {IDS_SEND_FRAME_FAILED, u"发送帧错误，无效串口或串口未打开。"},
    {IDS_SET_PORT_FAILED, u"设置串口参数失败。"},
    {IDS_PORT_NOT_OPEN, u"无效串口或串口未打开。"},
    {IDS_CONNECT_IP_FAILED, u"连接IP地址出错！"},
    {IDS_PORT_GONE, u"串口已断开。"},
}};

// Uses ATL registrar syntax. NoRemove keeps the shared CLSID key on unregistration, ForceRemove
// deletes the class key with all its subkeys, and %MODULE% is a replacement variable the registrar
// fills in.
constexpr std::string_view kComFrameScript = R"(HKCR
{
	Trelkon.ComFrame.1 = s 'ComFrame Class'
	{
		CLSID = s '{BA6F889A-0041-498C-9F64-1E7B003819DD}'
	}
	Trelkon.ComFrame = s 'ComFrame Class'
	{
		CLSID = s '{BA6F889A-0041-498C-9F64-1E7B003819DD}'
		CurVer = s 'Trelkon.ComFrame.1'
	}
	NoRemove CLSID
	{
		ForceRemove {BA6F889A-0041-498C-9F64-1E7B003819DD} = s 'ComFrame Class'
		{
			ProgID = s 'Trelkon.ComFrame.1'
			VersionIndependentProgID = s 'Trelkon.ComFrame'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{26CE22A5-3848-4125-86E8-2F1496E0E825}'
		}
	}
}
)";

// Has the same shape as kComFrameScript, with this class's own CLSID and the same TypeLib.
constexpr std::string_view kFrameScript = R"(HKCR
{
	Trelkon.Frame.1 = s 'Frame Class'
	{
		CLSID = s '{BAC6C392-FD5A-4AFF-9D21-1F0867687916}'
	}
	Trelkon.Frame = s 'Frame Class'
	{
		CLSID = s '{BAC6C392-FD5A-4AFF-9D21-1F0867687916}'
		CurVer = s 'Trelkon.Frame.1'
	}
	NoRemove CLSID
	{
		ForceRemove {BAC6C392-FD5A-4AFF-9D21-1F0867687916} = s 'Frame Class'
		{
			ProgID = s 'Trelkon.Frame.1'
			VersionIndependentProgID = s 'Trelkon.Frame'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{26CE22A5-3848-4125-86E8-2F1496E0E825}'
		}
	}
}
)";

// FileVersion is text and is kept in step with kFileVersion by hand.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kVersionStrings{{
    {"FileVersion", "1, 0, 0, 1"},
    {"ProductVersion", "1, 0, 0, 1"},
    {"FileDescription", "Trelkon Module"},
    {"ProductName", "Trelkon Module"},
    {"InternalName", "Trelkon"},
    {"OriginalFilename", "Trelkon.DLL"},
}};

}  // namespace

std::optional<std::u16string> LoadModuleString(UINT id) {
    for (const auto& [key, text] : kStrings) {
        if (key == id)
            return std::u16string(text);
    }
    return std::nullopt;
}

// Any other ID gives an empty view, including string-table IDs such as IDS_PROJNAME.
std::string_view RegistrarScript(UINT id) {
    switch (id) {
        case IDR_COMFRAME:
            return kComFrameScript;
        case IDR_FRAME:
            return kFrameScript;
        default:
            return {};
    }
}

// Keys are compared exactly and case-sensitively.
std::optional<std::string_view> VersionString(std::string_view key) {
    for (const auto& [name, text] : kVersionStrings) {
        if (name == key)
            return text;
    }
    return std::nullopt;
}

}  // namespace trelkon
