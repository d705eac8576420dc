/* The floor under a console report with a deadline: the least a program can do that
 * answers the same question and still answers when the sensor never does. It reads one
 * fan in a child process, which hands the line back over a pipe, and waits for it with
 * poll and a deadline of 5 s; a child stuck in the read is left behind. Linked like
 * fan_stdio.c (dynamically, against the C library only). Never installed. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  int fds[2];
  if (pipe(fds) != 0) {
    perror("pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    close(fds[0]);
    char line[64] = "fan1_input: no reading\n";
    FILE* file = fopen("/sys/class/hwmon/hwmon0/fan1_input", "r");
    long rpm = 0;
    if (file != NULL) {
      if (fscanf(file, "%ld", &rpm) == 1) snprintf(line, sizeof line, "fan1 %ld RPM\n", rpm);
      fclose(file);
    }
    (void)!write(fds[1], line, strlen(line));
    _exit(0);
  }
  close(fds[1]);
  struct pollfd ready = {fds[0], POLLIN, 0};
  char line[64];
  ssize_t n = 0;
  if (poll(&ready, 1, 5000) == 1) n = read(fds[0], line, sizeof line);
  if (n <= 0) {
    fputs("fan1_input: no answer within 5 s\n", stderr);
    return 1;
  }
  waitpid(child, NULL, WNOHANG);
  fwrite(line, 1, (size_t)n, stdout);
  return 0;
}
