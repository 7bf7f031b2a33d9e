// A stand-in library for the probes: which functions it exports is chosen
// when it is built, so each variant shows one case.
#define KX_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(KX_FIXTURE_RMBE3260)
#if defined(KX_FIXTURE_both) || defined(KX_FIXTURE_rmone) || defined(KX_FIXTURE_wmvone)
KX_EXPORT int RMACreateRMBuildEngine(void**) { return -1; }
#endif
#if defined(KX_FIXTURE_both)
KX_EXPORT void SetDLLAccessPath(const char*) {}
#endif
#endif

#if defined(KX_FIXTURE_WMVCORE)
#if defined(KX_FIXTURE_both) || defined(KX_FIXTURE_rmone)
KX_EXPORT long WMCreateWriter(void*, void**) { return -1; }
#endif
#if defined(KX_FIXTURE_both) || defined(KX_FIXTURE_wmvone)
KX_EXPORT long WMCreateProfileManager(void**) { return -1; }
#endif
#endif

KX_EXPORT int KxFixtureMarker() { return 1; }
