// Analytics ids: page views by route and the action keys the pages use.
export const analyticsEvents = {
  route: {
    '/library': 'webapp_library_show_page',
    '/library/profiles': 'webapp_libraryProfiles_show_page',
    '/library/libraryFindBooks': 'webapp_libraryFindBooks_show_page',
    '/auth': 'webapp_auth_show_page',
    '/reader': 'webapp_reader_show_page',
  } as Record<string, string>,
  action: {
    click_import_book: 'webapp_library_click_importBook',
    click_tts_panel_start: 'webapp_reader_click_listen',
  } as Record<string, string>,
  request: {} as Record<string, string>,
};
