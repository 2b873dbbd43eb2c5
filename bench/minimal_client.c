/* The least a transfer of new bookings must do, as a program: the yardstick
 * that scripts/bench-run.sh runs beside dorVek on the same server.
 *
 *   minimal_client HOST PORT SCHEMA BOOKINGFILE LISTFILE
 *
 * HOST "localhost" and PORT 0 connect over the socket of MYSQL_UNIX_PORT,
 * anything else over TCP; the user is root, the password MYSQL_PWD. The
 * file's bookings are taken in the order they stand (the bench writes them
 * sorted) and all assumed new. Per booking: one look-up, the same SELECT
 * dorVek sends (look-up and duplicate check in one); when the employee-day
 * changes (or the booking is the last), its list line written and synced;
 * the rest of 15 ms, begun with the last commit's answer, waited out as
 * dorVek waits it; then INSERT, COMMIT and the next booking's look-up
 * (none after the last) sent back to back, each a request of its own, and
 * the three answers read, the rest begun between the COMMIT's and the
 * look-up's. Only the first booking's look-up goes alone. A line per
 * booking on stdout, flushed, when its commit has answered: the bench
 * times the run from the first to the last. Nothing else: no sort, no
 * fault handling, no timeouts, no translation.
 *
 * Exit status 0 when every booking was stored, 1 otherwise (the first
 * failure on stderr). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kRestNanos = 15000000, kAwakeNanos = 300000, kStatementMax = 1024 };

struct Booking {
  char schema[21], pnr[9], date[11], time[6], kind[6], code[4], costCentre[35];
};

/* now() and restUntil() are not inlined: perf probe can then time the end
 * of a rest and the start of the next, as in dorVek. */
__attribute__((noinline)) static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* As dorVek rests: asleep until shortly before the end (the scheduler wakes
 * a sleeper late), the rest awake. */
__attribute__((noinline)) static void restUntil(long long deadline) {
  const long long wake = deadline - kAwakeNanos;
  const struct timespec until = {(time_t)(wake / 1000000000), (long)(wake % 1000000000)};
  while (now() < wake && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
  while (now() < deadline) {
  }
}

static void field(char* to, size_t size, const char* line, size_t at, size_t width) {
  size_t length = strnlen(line, at + width);
  size_t n = length > at ? length - at : 0;
  if (n > size - 1) n = size - 1;
  memcpy(to, line + at, n);
  to[n] = '\0';
  to[strcspn(to, "\r\n")] = '\0';
}

static void parse(const char* line, struct Booking* b) {
  field(b->schema, sizeof b->schema, line, 0, 20);
  field(b->pnr, sizeof b->pnr, line, 20, 8);
  field(b->date, sizeof b->date, line, 28, 10);
  field(b->time, sizeof b->time, line, 38, 5);
  field(b->kind, sizeof b->kind, line, 43, 5);
  field(b->code, sizeof b->code, line, 48, 3);
  field(b->costCentre, sizeof b->costCentre, line, 51, 34);
}

static int fail(MYSQL* mysql, const char* what) {
  fprintf(stderr, "minimal_client: %s: %u %s\n", what, mysql_errno(mysql), mysql_error(mysql));
  return 1;
}

/* The answer of a statement sent, its result read to the end and dropped. */
static int answer(MYSQL* mysql) {
  if (mysql_read_query_result(mysql) != 0) return 1;
  MYSQL_RES* result = mysql_store_result(mysql);
  if (result != NULL) mysql_free_result(result);
  return mysql_errno(mysql) != 0;
}

/* One statement, its result read to the end and dropped. */
static int query(MYSQL* mysql, const char* statement) {
  return mysql_send_query(mysql, statement, (unsigned long)strlen(statement)) != 0 ||
         answer(mysql) != 0;
}

/* The look-up of b, as dorVek sends it. */
static void lookUpOf(char* lookUp, size_t size, const char* schema, const struct Booking* b) {
  snprintf(lookUp, size,
           "SELECT u.FcdNew, u.FcdOld IS NOT NULL, EXISTS(SELECT BchPnr FROM  `%s`.Kvn321Bch"
           " WHERE BchPnr = '%s' AND date_format(BchVon, '%%d.%%m.%%Y') = '%s' AND"
           " date_format(BchUhr,'%%H:%%i') = '%s' AND BchFkt = '%s') FROM (SELECT 1) AS one"
           " LEFT JOIN `%s`.Kvn131FcdUeb AS u ON u.FcdOld = '%s'",
           schema, b->pnr, b->date, b->time, b->kind, schema, b->code);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s HOST PORT SCHEMA BOOKINGFILE LISTFILE\n", argv[0]);
    return 2;
  }
  const char* host = argv[1];
  const unsigned int port = (unsigned int)strtoul(argv[2], NULL, 10);
  const char* schema = argv[3];
  FILE* in = fopen(argv[4], "r");
  int list = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (in == NULL || list < 0) {
    perror("minimal_client");
    return 1;
  }
  size_t count = 0, room = 0;
  struct Booking* bookings = NULL;
  char line[600];
  while (fgets(line, sizeof line, in) != NULL) {
    if (count == room) {
      room = room ? room * 2 : 1024;
      bookings = realloc(bookings, room * sizeof *bookings);
      if (bookings == NULL) return 1;
    }
    parse(line, &bookings[count++]);
  }
  fclose(in);

  MYSQL* mysql = mysql_init(NULL);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "latin1");
  if (port != 0) {
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &tcp);
  }
  /* The schema as the session's database, as dorVek connects. */
  if (mysql_real_connect(mysql, host, "root", getenv("MYSQL_PWD"), schema, port,
                         getenv("MYSQL_UNIX_PORT"), 0) == NULL) {
    return fail(mysql, "connect");
  }
  if (query(mysql, "SET AUTOCOMMIT = 0") != 0) return fail(mysql, "autocommit");
  /* On a Galera node the look-up must see what the cluster committed: the
   * same causal reads as dorVek's. */
  if (mysql_query(mysql, "SELECT @@wsrep_on") != 0) return fail(mysql, "wsrep_on");
  MYSQL_RES* on = mysql_store_result(mysql);
  MYSQL_ROW row = on != NULL ? mysql_fetch_row(on) : NULL;
  const int galera = row != NULL && row[0] != NULL && strcmp(row[0], "1") == 0;
  if (on != NULL) mysql_free_result(on);
  if (galera && query(mysql, "SET SESSION wsrep_sync_wait = 1") != 0) {
    return fail(mysql, "wsrep_sync_wait");
  }

  char lookUp[kStatementMax], insert[kStatementMax], listLine[64];
  char lastDay[32] = "";
  long long restStart = now();
  if (count > 0) {
    lookUpOf(lookUp, sizeof lookUp, schema, &bookings[0]);
    if (query(mysql, lookUp) != 0) return fail(mysql, "look-up");
  }
  for (size_t i = 0; i < count; ++i) {
    const struct Booking* b = &bookings[i];
    const int next = i + 1 < count;
    if (next) lookUpOf(lookUp, sizeof lookUp, schema, &bookings[i + 1]);

    char day[32];
    snprintf(day, sizeof day, "%s,%s", b->pnr, b->date);
    if (strcmp(day, lastDay) != 0 || i + 1 == count) {
      const int n = snprintf(listLine, sizeof listLine, "%s,%s\n", b->schema, day);
      if (write(list, listLine, (size_t)n) != n || fdatasync(list) != 0) {
        perror("minimal_client: list");
        return 1;
      }
      strcpy(lastDay, day);
    }

    char date[11];
    snprintf(date, sizeof date, "%.4s-%.2s-%.2s", b->date + 6, b->date + 3, b->date);
    snprintf(insert, sizeof insert,
             "INSERT INTO `%s`.Kvn321Bch (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt, BchSta,"
             " BchDat, BchErf, BchTrm, BchKst)  VALUES ('%s',date_format('%s','%%Y-%%m-%%d'),"
             " timestamp('%s %s:00'), '%s','%s', NULL, 1, now(), 'KALVORN','','%s')",
             schema, b->pnr, date, date, b->time, b->kind, b->code, b->costCentre);
    restUntil(restStart + kRestNanos);
    if (mysql_send_query(mysql, insert, (unsigned long)strlen(insert)) != 0 ||
        mysql_send_query(mysql, "COMMIT", 6) != 0 ||
        (next && mysql_send_query(mysql, lookUp, (unsigned long)strlen(lookUp)) != 0)) {
      return fail(mysql, "send");
    }
    if (mysql_read_query_result(mysql) != 0) return fail(mysql, "insert");
    if (mysql_read_query_result(mysql) != 0) return fail(mysql, "commit");
    restStart = now();
    if (next && answer(mysql) != 0) return fail(mysql, "look-up");
    printf("%s %s %s geschrieben.\n", b->pnr, b->date, b->time);
    fflush(stdout);
  }
  mysql_close(mysql);
  free(bookings);
  return 0;
}
