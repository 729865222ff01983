// The last answers of word and sentence translation. Storing moves an entry
// to the newest place; reading leaves the order alone.
export class AnswerCache<T> {
  private readonly entries = new Map<string, T>();

  constructor(private readonly limit = 10) {}

  get(key: string): T | undefined {
    return this.entries.get(key);
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }

  clear(): void {
    this.entries.clear();
  }
}
