// What the window's number edits let a user type. They check keystrokes
// only: a pasted or programmatic text is judged where it is converted.
#pragma once

#include <QValidator>
#include <optional>

#include "app/core/studio_common.h"

namespace studio {

// An optional '-' and decimal digits (a file number).
QValidator* NewSignedDigitsValidator(QObject* Parent);

// Digits with at most one decimal mark, '.' or the regional one: what the
// topology thresholds and the speeds take (no sign, no exponent). With a
// Max, a key that would take the value past it is dropped.
QValidator* NewDecimalDigitsValidator(const NumberFormat& Fmt, QObject* Parent,
                                      std::optional<double> Max = std::nullopt);

// Decimal digits whose value is at most Max (a cell size, an encryption key).
QValidator* NewDigitsValidator(QObject* Parent, int64_t Max);

}  // namespace studio
