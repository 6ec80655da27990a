/*
 * Implements a tagged value that keeps its number, text and object pointers in separate members,
 * with type_ telling which one counts. A non-null object pointer stands for one counted reference:
 * copying adds one, moving hands it over, and clear() gives it back. Destruction and move
 * assignment both go through clear(), and copy assignment is a copy followed by a move.
 */
#include "platform/com_variant.h"

#include <utility>

#include "port/utf.h"

namespace platform {

Bstr bstrFromUtf8(std::string_view text) { return utf8ToUtf16(text); }
std::string bstrToUtf8(std::u16string_view text) { return utf16ToUtf8(text); }

Variant::Variant(const Variant& other)
    : type_(other.type_),
      int_(other.int_),
      double_(other.double_),
      text_(other.text_),
      dispatch_(other.dispatch_),
      unknown_(other.unknown_) {
  // References are added only after the members are copied, so a text copy that throws leaves no
  // count behind.
  if (dispatch_ != nullptr) dispatch_->AddRef();
  if (unknown_ != nullptr) unknown_->AddRef();
}

// The source ends up VT_EMPTY with null pointers, so its destructor releases nothing and the
// counts stay unchanged.
Variant::Variant(Variant&& other) noexcept
    : type_(std::exchange(other.type_, VT_EMPTY)),
      int_(other.int_),
      double_(other.double_),
      text_(std::move(other.text_)),
      dispatch_(std::exchange(other.dispatch_, nullptr)),
      unknown_(std::exchange(other.unknown_, nullptr)) {
  // A moved-from string has unspecified content, so it is emptied explicitly.
  other.text_.clear();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy holds its own references before the old value is released, so it survives even if
    // that release destroys other.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test, a self-move would clear the value before taking it.
  if (this != &other) {
    // Must come first: overwriting the pointers would lose the references they stand for.
    clear();
    type_ = std::exchange(other.type_, VT_EMPTY);
    int_ = other.int_;
    double_ = other.double_;
    text_ = std::move(other.text_);
    other.text_.clear();
    dispatch_ = std::exchange(other.dispatch_, nullptr);
    unknown_ = std::exchange(other.unknown_, nullptr);
  }
  return *this;
}

Variant::~Variant() { clear(); }

void Variant::clear() {
  // Release last: a Release may run arbitrary code that reads this variant.
  IDispatch* dispatch = std::exchange(dispatch_, nullptr);
  IUnknown* unknown = std::exchange(unknown_, nullptr);
  type_ = VT_EMPTY;
  int_ = 0;
  double_ = 0;
  text_.clear();
  // The members are already null, so a nested clear() cannot release these pointers a second time.
  if (dispatch != nullptr) dispatch->Release();
  if (unknown != nullptr) unknown->Release();
}

Variant Variant::fromInt(std::int32_t value) {
  Variant v;
  v.type_ = VT_INT;
  v.int_ = value;
  return v;
}

// Stored just as fromInt stores it; only the tag differs.
Variant Variant::fromI4(std::int32_t value) {
  Variant v;
  v.type_ = VT_I4;
  v.int_ = value;
  return v;
}

Variant Variant::fromDouble(double value) {
  Variant v;
  v.type_ = VT_R8;
  v.double_ = value;
  return v;
}

Variant Variant::fromBool(bool value) {
  Variant v;
  v.type_ = VT_BOOL;
  v.int_ = value ? -1 : 0;  // VARIANT_TRUE is all bits set
  return v;
}

Variant Variant::fromBstr(Bstr text) {
  Variant v;
  v.type_ = VT_BSTR;
  v.text_ = std::move(text);
  return v;
}

Variant Variant::fromUtf8(std::string_view text) { return fromBstr(bstrFromUtf8(text)); }

// Null gives VT_EMPTY, not a VT_DISPATCH holding null. Otherwise the variant takes its own
// reference and the caller keeps theirs.
Variant Variant::fromDispatch(IDispatch* object) {
  Variant v;
  if (object != nullptr) {
    object->AddRef();
    v.type_ = VT_DISPATCH;
    v.dispatch_ = object;
  }
  return v;
}

Variant Variant::fromUnknown(IUnknown* object) {
  Variant v;
  if (object != nullptr) {
    object->AddRef();
    v.type_ = VT_UNKNOWN;
    v.unknown_ = object;
  }
  return v;
}

// The pointer is borrowed: no reference is added, and it is covered only while this variant holds
// the object. For VT_DISPATCH it is the IDispatch base, which may differ from what QueryInterface
// answers for IUnknown, so it does not serve for identity comparison.
IUnknown* Variant::unknown() const {
  if (type_ == VT_UNKNOWN) return unknown_;
  if (type_ == VT_DISPATCH) return dispatch_;
  return nullptr;
}

// Gives the tag and, for plain values, the content: fromI4(5) reads "VT_I4 5". Text is quoted but
// not escaped, and objects are named by tag without being called.
std::string describeVariant(const Variant& value) {
  switch (value.type()) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_I4:
      return "VT_I4 " + std::to_string(value.intValue());
    case VT_INT:
      return "VT_INT " + std::to_string(value.intValue());
    case VT_R8:
      return "VT_R8 " + std::to_string(value.doubleValue());
    case VT_BOOL:
      return value.boolValue() ? "VT_BOOL true" : "VT_BOOL false";
    case VT_BSTR:
      return "VT_BSTR \"" + value.utf8() + "\"";
    case VT_DISPATCH:
      return "VT_DISPATCH";
    case VT_UNKNOWN:
      return "VT_UNKNOWN";
  }
  // A tag without a case above is shown by number, so 10 would read "VT_10".
  return "VT_" + std::to_string(static_cast<int>(value.type()));
}

}  // namespace platform
