// The date library's locale files register themselves and export nothing we use.
declare module 'moment/dist/locale/*';
