/* A library that does nothing: the tests load copies of it to hold files in use. */
__declspec(dllexport) int mivoTestLibrary(void)
{
    return 7;
}
