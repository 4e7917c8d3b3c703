// The table of the "xml" library.

#include "engine/raise.h"
#include "markup/xml/xml_builtins.h"
#include "markup/xml/xml_dom.h"

namespace zem {

namespace {

// Methods are reached through the overload path of the instruction that
// met the object; an engine code they answer is raised with its own plain
// message there, not with the instruction's message about its operand.
template <BuiltinFn F>
int method(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    const int rc = F(ctx, nargin, nargout, data);
    return rc > 0 && rc < 1000 ? raiseError(ctx, rc) : rc;
}

const BuiltinRecord* buildTable() {
    static BuiltinRecord table[26];
    int i = 0;
    table[i++] = makeMarker("!xml");
    table[i++] = makeMarker("=xml");
    table[i++] = makeBuiltin("xmlimport", xmlimportBuiltin, 0, 1, 65, 1, 1);
    table[i++] = makeMarker("^DOMNode", 2);
    table[i++] = makeBuiltin("xmlread", xmlreadBuiltin, 0, 1, 1, 1, 1, -2);
    table[i++] = makeBuiltin("xmlreadstring", xmlreadstringBuiltin, 0, 1, 1, 1, 1, -2);
    table[i++] = makeBuiltin("disp", method<domDispBuiltin>, 0, 1, 1, 0, 0, 2);
    table[i++] = makeBuiltin("fieldnames", method<domFieldnamesBuiltin>, 0, 1, 1, 1, 1, 2);
    table[i++] = makeBuiltin("getElementById", method<domGetElementByIdBuiltin>, 0, 2, 2, 1, 1, 2);
    table[i++] = makeBuiltin("getElementsByTagName", method<domGetElementsByTagNameBuiltin>, 0, 2, 2, 1, 1, 2);
    table[i++] = makeBuiltin("subsref", method<domSubsrefBuiltin>, 0, 2, 2, 1, 1, 2);
    table[i++] = makeBuiltin("xmlrelease", method<xmlreleaseBuiltin>, 0, 1, 1, 0, 0, 2);
    table[i++] = makeMarker("^DOMAttributes", 3);
    table[i++] = makeBuiltin("disp", method<attrDispBuiltin>, 0, 1, 1, 0, 0, 3);
    table[i++] = makeBuiltin("fieldnames", method<attrFieldnamesBuiltin>, 0, 1, 1, 1, 1, 3);
    table[i++] = makeBuiltin("length", method<attrLengthBuiltin>, 0, 1, 1, 1, 1, 3);
    table[i++] = makeBuiltin("subsref", method<attrSubsrefBuiltin>, 0, 2, 2, 1, 1, 3);
    // SAX parser objects: class 4, which has no name of its own.
    table[i++] = makeBuiltin("saxnew", saxnewBuiltin, 0, 1, 65, 1, 1, -4);
    table[i++] = makeBuiltin("disp", method<saxDispBuiltin>, 0, 1, 1, 0, 0, 4);
    // Plain rows that check the class of their argument themselves: a
    // method is found by name at every call, which would cost more than
    // the parsing of an event.
    table[i++] = makeBuiltin("saxnext", saxnextBuiltin, 0, 1, 1, 1, 1);
    table[i++] = makeBuiltin("saxcurrentline", saxcurrentlineBuiltin, 0, 1, 1, 1, 1);
    table[i++] = makeBuiltin("saxcurrentpos", saxcurrentposBuiltin, 0, 1, 1, 1, 1);
    table[i++] = makeBuiltin("saxrelease", saxreleaseBuiltin, 0, 1, 1, 0, 0);
    table[i++] = tableEnd();
    return table;
}

}  // namespace

const BuiltinRecord* xmlBuiltinTable() {
    static const BuiltinRecord* table = buildTable();
    return table;
}

}  // namespace zem
