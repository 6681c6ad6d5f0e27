// Failure messages and argument reading for the methods.
#include "method_call.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Formats into message from offset on, bounded by the buffer, always
// terminated.
void formatAt(char *message, int offset, const char *format, va_list list) noexcept {
    // snprintf returns a negative number on an error, so a failed prefix makes the text start at
    // the beginning of the buffer.
    if (offset < 0) {
        offset = 0;
    }
    // snprintf returns the length it wanted, not the length it wrote, so the offset can lie beyond
    // the buffer. The text is then skipped and the cut prefix stands alone.
    if (offset < kMessageBufferSize - 1) {
        int written = vsnprintf(message + offset, static_cast<size_t>(kMessageBufferSize - offset),
                                format, list);
        if (written < 0) {
            message[offset] = '\0';
        }
    }
    message[kMessageBufferSize - 1] = '\0';
}

}  // namespace

int32_t writeFailure(char *message, const char *format, ...) noexcept {
    va_list list;
    va_start(list, format);
    formatAt(message, 0, format, list);
    va_end(list);
    return 0;
}

int32_t MethodCall::fail(const char *format, ...) noexcept {
    // The prefix length becomes the offset: "setTitle: " has 10 characters, so the text starts at
    // message_[10], over the prefix's terminator.
    int prefix = snprintf(message_, kMessageBufferSize, "%s: ", method_);
    va_list list;
    va_start(list, format);
    formatAt(message_, prefix, format, list);
    va_end(list);
    return 0;
}

// For a title that cannot be read the full message is "setTitle: argument 3 (title) is not text".
// Returning false lets a reader end with this call.
bool MethodCall::notConverted(int32_t position, const char *role, const char *kind) noexcept {
    fail("argument %d (%s) is not %s", static_cast<int>(position), role, kind);
    return false;
}

bool MethodCall::readInt(int32_t position, const char *role, const char *kind,
                         int32_t *value) noexcept {
    // The right side runs only when the conversion fails, so a successful read leaves the message
    // untouched. The other readers follow the same pattern.
    return table_.toInt(argument(position), value) || notConverted(position, role, kind);
}

bool MethodCall::readText(int32_t position, const char *role, HeldString *text) noexcept {
    return text->read(argument(position)) || notConverted(position, role, "text");
}

bool MethodCall::readTexts(int32_t position, const char *role, HeldStringArray *texts) noexcept {
    return texts->read(argument(position)) || notConverted(position, role, "a sequence of texts");
}

bool MethodCall::readDoubles(int32_t position, const char *role, HeldDoubleArray *values) noexcept {
    return values->read(argument(position)) ||
           notConverted(position, role, "a sequence of numbers");
}

bool MethodCall::readInts(int32_t position, const char *role, const char *kind,
                          HeldIntArray *values) noexcept {
    return values->read(argument(position)) || notConverted(position, role, kind);
}
