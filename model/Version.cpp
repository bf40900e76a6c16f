namespace tarvelo {
// The program's version, shown in the interface and written into stage dumps.
const char* versionString() { return "1.0.9"; }
}
