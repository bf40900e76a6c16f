// Font lookup allocates caches inside fontconfig that live until the process ends (Qt never
// shuts fontconfig down); the leak checker of the sanitizer builds must not count them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
