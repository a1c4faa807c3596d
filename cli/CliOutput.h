#pragma once

// How every command of vq3580-cli writes: UTF-8, flushed at once (a script reading a pipe sees
// each line as it comes), messages on standard error under the program's name.

#include <QString>

#include <cstdio>

namespace cli {

void print(FILE *to, const QString &text);
// A line of results on standard output.
void out(const QString &line);
// A message on standard error: "vq3580-cli: MESSAGE".
void err(const QString &message);
// A usage error: the message, where the help is ("Try 'HINT'."), and the exit code for it.
int usageError(const QString &message, const QString &helpHint);

} // namespace cli
