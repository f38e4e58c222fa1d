#include "result_lines.h"

#include "text_fields.h"

#include <tavrin/sequence/input_error.h>

#include <cmath>
#include <utility>

namespace tavrin::text {

namespace {

template <typename Number>
class RowReader {
public:
    RowReader(std::string_view line, MotRow<Number>& row) : line_(line), fields_(line), row_(row) {}

    // Empty when the line reads as `form` (with a class field when `with_class`), else why not.
    std::string read(RowForm form, bool with_class) {
        const std::optional<int> frame = fields_.next_int(1);
        if (!frame) return problem(1);
        row_.frame = *frame;
        const std::optional<long long> id = fields_.next_integer();
        if (!id) return problem(2);
        // Track ids count from 1, as tavrin track writes them; ground truth numbers its own.
        if (*id < 1 && form != RowForm::GroundTruth) return quoted(2, "field 2 (id) is out of range (track ids count from 1)");
        row_.id = *id;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!fields_.next_bounded(row_.box[i])) return problem(i + 3);
        }
        // The far corners of the MOT forms: beyond the bound the CSV form could not hold them.
        for (std::size_t k = 0; k < 2 && form != RowForm::Csv; ++k) {
            if (std::fabs(row_.box[k] + row_.box[k + 2]) > static_cast<Number>(kLargestValue))
                return quoted(k + 5, "field " + std::to_string(k + 5) + " " + kOutOfRange);
        }
        if (form == RowForm::Mot && !fields_.more()) return {};
        if (!fields_.next_bounded(row_.conf)) return problem(7);
        if (!with_class) return {};
        const std::optional<long long> cls = fields_.next_integer();
        if (!cls) return problem(8);
        // A ground-truth class beyond an int is no class any rule names.
        const bool fits = *cls >= -2147483647LL && *cls <= 2147483647LL;
        if (!fits && form == RowForm::Csv) return quoted(8, "field 8 is out of range (a class must fit an int)");
        row_.cls = fits ? static_cast<int>(*cls) : -1;
        return {};
    }

private:
    // `what` and the text of field `number` (1-based): `field 3 is not a number: "5x0"`.
    std::string quoted(std::size_t number, const std::string& what) const {
        Fields fields(line_);
        for (std::size_t i = 1; i < number; ++i) fields.next_raw();
        return what + ": \"" + std::string(trim(fields.next_raw())) + "\"";
    }

    // Field `number` did not read, for the reason the fields give.
    std::string problem(std::size_t number) const {
        const std::string field = "field " + std::to_string(number);
        if (fields_.problem() == FieldProblem::NotWhole) return quoted(number, field + " is not a whole number");
        if (fields_.problem() != FieldProblem::OutOfRange) return quoted(number, field + " is not a number");
        if (number == 1) return quoted(number, field + " (frame) " + kFrameOutOfRange);
        return quoted(number, field + " " + (number == 2 ? "is out of range" : kOutOfRange));
    }

    std::string_view line_;
    Fields fields_;
    MotRow<Number>& row_;
};

// Reads one line of `form` with at least `least_fields` fields into `row`; empty when it
// did, else why not: `field 3 is not a number: "5x0"`.
template <typename Number>
std::string read_mot_row(std::string_view line, RowForm form, std::size_t least_fields, MotRow<Number>& row) {
    if (const std::size_t count = count_fields(line); count < least_fields)
        return "expected at least " + std::to_string(least_fields) + " comma-separated fields, found " +
               std::to_string(count);
    // Ground truth carries a class where the rules ask for one (eight fields).
    const bool with_class = form == RowForm::Csv || (form == RowForm::GroundTruth && least_fields >= 8);
    return RowReader<Number>(line, row).read(form, with_class);
}

}  // namespace

template <typename Number>
MotRows<Number> read_mot_rows(std::string_view text, const std::string& source, RowForm form,
                              std::size_t least_fields) {
    MotRows<Number> read{form, {}};
    Lines lines(text);
    std::string_view line;
    long number = 0;
    bool first = true;
    while (lines.next(line, number)) {
        if (trim(line).empty()) continue;
        if (std::exchange(first, false) && form == RowForm::Mot && trim(line) == kResultsCsvHeader) {
            read.form = RowForm::Csv;
            least_fields = 8;
            continue;
        }
        MotRow<Number> row;
        row.line = number;
        if (const std::string problem = read_mot_row(line, read.form, least_fields, row); !problem.empty())
            throw InputError(located_message(source, number, problem));
        read.rows.push_back(row);
    }
    return read;
}

template MotRows<float> read_mot_rows(std::string_view, const std::string&, RowForm, std::size_t);
template MotRows<double> read_mot_rows(std::string_view, const std::string&, RowForm, std::size_t);

}  // namespace tavrin::text
