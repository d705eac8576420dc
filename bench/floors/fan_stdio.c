/* The floor under a console report: the least a program can do that answers the same
 * question. It reads one fan with stdio and prints one line, and it is linked like any
 * small C program (dynamically, against the C library only), so that bench/run can say
 * how much a ventolo report costs above it. Never installed. */
#include <stdio.h>

int main(void) {
  FILE* file = fopen("/sys/class/hwmon/hwmon0/fan1_input", "r");
  if (file == NULL) {
    perror("fan1_input");
    return 1;
  }
  long rpm = 0;
  const int got = fscanf(file, "%ld", &rpm);
  fclose(file);
  if (got != 1) {
    fputs("fan1_input: no reading\n", stderr);
    return 1;
  }
  printf("fan1 %ld RPM\n", rpm);
  return 0;
}
