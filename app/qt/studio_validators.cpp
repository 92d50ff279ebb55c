/*
 * Builds the validators for the number edits from regular-expression patterns. The bounded ones
 * first let the pattern judge the text, then parse it with the given regional format and refuse a
 * value above Max.
 */
#include "app/qt/studio_validators.h"

#include <QRegularExpressionValidator>

namespace studio {

QValidator* NewSignedDigitsValidator(QObject* Parent) {
  return new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), Parent);
}

namespace {
// A pattern of digits, and a value that may not exceed a bound.
class TBoundedValidator : public QRegularExpressionValidator {
public:
  TBoundedValidator(const QString& Pattern, const NumberFormat& Fmt, std::optional<double> Max, QObject* Parent)
      : QRegularExpressionValidator(QRegularExpression(Pattern), Parent), FFormat(Fmt), FMax(Max) {}
  // The pattern's state stands unless a Max is set and the text parses above it. With Max 255,
  // typing "256" gives Invalid. Text that does not parse keeps the pattern's verdict.
  State validate(QString& Input, int& Pos) const override {
    const State state = QRegularExpressionValidator::validate(Input, Pos);
    double v = 0;
    if (state != Invalid && FMax && TryParseFloatRegional(Input.toStdString(), FFormat, v) && v > *FMax)
      return Invalid;
    return state;
  }

private:
  NumberFormat FFormat;
  std::optional<double> FMax;
};
}  // namespace

QValidator* NewDecimalDigitsValidator(const NumberFormat& Fmt, QObject* Parent, std::optional<double> Max) {
  // The mark admits '.' or the regional decimal separator, escaped so that the separator matches
  // literally.
  const QString mark = "(?:\\.|" + QRegularExpression::escape(QString::fromStdString(Fmt.decimal)) + ")";
  return new TBoundedValidator("[0-9]*(?:" + mark + "[0-9]*)?", Fmt, Max, Parent);
}

QValidator* NewDigitsValidator(QObject* Parent, int64_t Max) {
  // A default NumberFormat serves here because the pattern admits no decimal mark, so the parser
  // sees digits only.
  return new TBoundedValidator("[0-9]*", NumberFormat{}, double(Max), Parent);
}

}  // namespace studio
