// Nothing to run: the executable exists to be linked (see CMakeLists.txt).
int main()
{
    return 0;
}
