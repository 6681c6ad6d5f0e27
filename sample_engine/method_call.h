// One call of runMethod as a method sees it: the table, the arguments
// numbered as the caller counts them (the method name is argument 1), the
// result slot, and failure messages that name the method and the argument.
#ifndef PLOTVANE_SAMPLE_METHOD_CALL_H
#define PLOTVANE_SAMPLE_METHOD_CALL_H

#include <stdint.h>

#include <plotvane/engine_contract.h>
#include "held_values.h"

#if defined(__GNUC__)
#define PLOTVANE_PRINTF(format_index, first_index) \
    __attribute__((format(printf, format_index, first_index)))
#else
#define PLOTVANE_PRINTF(format_index, first_index)
#endif

// Writes the formatted failure text, cut to fit the buffer; returns 0.
int32_t writeFailure(char *message, const char *format, ...) noexcept PLOTVANE_PRINTF(2, 3);

class MethodCall {
public:
    MethodCall(const ConversionTable &table, int32_t count, ObjectHandle *arguments,
               ObjectHandle *result, char *message, const char *method) noexcept
        : table_(table), count_(count), arguments_(arguments), result_(result),
          message_(message), method_(method) {}

    const ConversionTable &table() const noexcept { return table_; }
    int32_t count() const noexcept { return count_; }
    ObjectHandle *result() const noexcept { return result_; }

    // Writes "<method>: " and the formatted text as the failure; returns 0.
    int32_t fail(const char *format, ...) noexcept PLOTVANE_PRINTF(2, 3);

    // Each reader takes argument position (1-based; the caller has checked
    // the count), names it by role in its failure message and returns false
    // after writing that message.
    bool readInt(int32_t position, const char *role, const char *kind, int32_t *value) noexcept;
    bool readText(int32_t position, const char *role, HeldString *text) noexcept;
    bool readTexts(int32_t position, const char *role, HeldStringArray *texts) noexcept;
    bool readDoubles(int32_t position, const char *role, HeldDoubleArray *values) noexcept;
    bool readInts(int32_t position, const char *role, const char *kind, HeldIntArray *values) noexcept;

private:
    ObjectHandle argument(int32_t position) const noexcept { return arguments_[position - 1]; }
    // The failure "argument <position> (<role>) is not <kind>".
    bool notConverted(int32_t position, const char *role, const char *kind) noexcept;

    const ConversionTable &table_;
    int32_t count_;
    ObjectHandle *arguments_;
    ObjectHandle *result_;
    char *message_;
    const char *method_;
};

#endif
