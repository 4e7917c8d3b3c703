#pragma once
// The ZEM library "xml": xmlimport, the DOM documents (xmlread,
// xmlreadstring, xmlrelease and the DOMNode and DOMAttributes classes) and
// the SAX parser objects (saxnew, saxnext, saxcurrentline, saxcurrentpos,
// saxrelease). Registered in the application's engine only: the document
// slots and the table of live SAX parsers are process-wide and unlocked.

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* xmlBuiltinTable();

}  // namespace zem
