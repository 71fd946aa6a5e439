/*
 * Defines the destructor out of line, with the default behaviour.
 */
#include <vcl/TObject.h>

TObject::~TObject() = default;
