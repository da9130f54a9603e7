/* Prints the build stamps of the library it is linked with: item 8, a bar,
 * item 9. */
#include <stdio.h>

#include "vsdbs.h"

int main(void) {
  char date[12], time[9];
  if (VwGetInfo(date, VW_INFO_BUILD_DATE, NULL) != 1 || VwGetInfo(time, VW_INFO_BUILD_TIME, NULL) != 1) return 1;
  printf("%s|%s\n", date, time);
  return 0;
}
