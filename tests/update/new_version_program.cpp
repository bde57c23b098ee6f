// The new version the update windows download and install: a whole program
// of the system the tests are built for (an ELF file on Linux, a PE file on
// Windows), small enough to fetch in every case. It is never started.
int main() { return 0; }
