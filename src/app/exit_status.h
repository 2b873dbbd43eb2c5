// The exit statuses of dorVek, the contract with whoever starts it. -1
// reaches the calling shell as 255.
#ifndef DORVEK_APP_EXIT_STATUS_H_
#define DORVEK_APP_EXIT_STATUS_H_

namespace dorvek {

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = -1;
constexpr int kStatusStatementTooLong = 1;

}  // namespace dorvek

#endif  // DORVEK_APP_EXIT_STATUS_H_
