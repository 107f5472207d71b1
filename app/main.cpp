/*
 * Hands the command line to meloriaMain and returns its result as the process's exit status.
 */
#include "app/MeloriaApplication.h"

int main(int argc, char** argv)
{
    return meloriaMain(argc, argv);
}
