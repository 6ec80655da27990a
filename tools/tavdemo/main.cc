// tavdemo: a small tour of what the core offers so far.
#include <cstdio>

int main() {
  std::printf("TavExt core demo\n");
  return 0;
}
