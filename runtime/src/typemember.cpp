// Checks a member's stated parameters against its C++ signature.
#include "runtime/typemember.h"

#include <string>

namespace {

// The message always names the member, using "?" when the name is null.
[[noreturn]] void Reject(const char* member, const std::string& why) {
    throw std::invalid_argument(std::string("member ") + (member ? member : "?") + ": " + why);
}

}  // namespace

// deduced must hold count entries, one per C++ parameter, paired in order with specs; any mismatch
// throws invalid_argument.
MemberDescription DescribeMember(DISPID id, const char* name, INVOKEKIND kind, const char* help,
                                 const DeducedParam* deduced, size_t count,
                                 std::initializer_list<ParamSpec> specs, InvokeThunk thunk) {
    if (!name || !*name)
        Reject(name, "no name");
    if (specs.size() != count) {
        Reject(name, std::to_string(count) + " parameters but " + std::to_string(specs.size()) +
                         " names");
    }
    MemberDescription m{id, name, kind, help ? help : "", {}, thunk};
    m.params.reserve(count);
    size_t i = 0;
    for (const ParamSpec& spec : specs) {
        const DeducedParam& d = deduced[i];
        const bool last = ++i == count;
        if (!spec.name || !*spec.name)
            Reject(name, "a parameter has no name");
        VARTYPE vt = d.vt;
        if (spec.vt != VT_EMPTY) {
            // A stated type must equal the deduced type or its alternative; an empty stated type
            // keeps the deduced one.
            if (spec.vt != d.vt && spec.vt != d.alternative)
                Reject(name, std::string(spec.name) + ": type does not fit the C++ type");
            vt = spec.vt;
        }
        USHORT flags = d.flags;
        const bool out = flags & PARAMFLAG_FOUT;
        // The last out parameter of a property get becomes the return value even without retval
        // being stated.
        if (spec.retval || (kind == INVOKE_PROPERTYGET && last && out)) {
            if (!last || !out)
                Reject(name, std::string(spec.name) + ": retval must be last, out");
            flags |= PARAMFLAG_FRETVAL;
        }
        m.params.push_back(ParamDescription{spec.name, vt, flags, d.iid});
    }
    const bool hasRetval = count && (m.params.back().flags & PARAMFLAG_FRETVAL);
    if (kind == INVOKE_PROPERTYGET && !hasRetval)
        Reject(name, "a property get needs an out value");
    // Property puts need at least one parameter, and the last one must be [in].
    if ((kind == INVOKE_PROPERTYPUT || kind == INVOKE_PROPERTYPUTREF) &&
        (count == 0 || !(m.params.back().flags & PARAMFLAG_FIN))) {
        Reject(name, "a property put takes its value last, [in]");
    }
    return m;
}
